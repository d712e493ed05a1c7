#include "desktop/server/http_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "desktop/server/loopback.h"
#include "testing/loopback_server.h"

namespace pelorin::desktop {
namespace {

using std::chrono::milliseconds;
using pelorin::test_support::LoopbackServer;

TEST(HttpRequestBytes, ExactFormWithAndWithoutHeaders) {
  EXPECT_EQ(format_http_request("GET", "/api/tray", "127.0.0.1:4580", {}, ""),
            "GET /api/tray HTTP/1.1\r\nHost: 127.0.0.1:4580\r\nContent-Type: application/json\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(format_http_request("POST", "/api/x?y=1", "127.0.0.1:4590", {{"X-A", "1"}, {"X-B", "two"}}, "{\"é\":1}"),
            "POST /api/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:4590\r\nContent-Type: application/json\r\n"
            "X-A: 1\r\nX-B: two\r\nContent-Length: 8\r\nConnection: close\r\n\r\n{\"é\":1}");
}

TEST(HttpRequestBytes, LineBreaksInHeadersAreRefused) {
  EXPECT_FALSE(format_http_request("POST", "/a", "h", {{"X-Ticket", "abc\r\nX-Evil: 1"}}, ""));
  EXPECT_FALSE(format_http_request("POST", "/a", "h", {{"X-Ticket", "abc\nx"}}, ""));
  EXPECT_FALSE(format_http_request("POST", "/a", "h", {{"X\r", "v"}}, ""));
  EXPECT_FALSE(format_http_request("POST", "/a\r\nX: 1", "h", {}, ""));
  EXPECT_TRUE(format_http_request("POST", "/a", "h", {}, "body\r\nwith breaks"));
}

TEST(HttpReply, BodyOnlyForCompleteHttp11Success) {
  struct Case {
    const char* reply;
    std::optional<std::string> body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "hi"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhello world", "hell"},         // the length, not the rest
      {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello world", std::nullopt},  // ended short
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nx", ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", ""},  // a 204 has no body
      {"HTTP/1.1 2040 x\r\nContent-Length: 1\r\n\r\nab", "a"},       // not a 204
      {"HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "a\r\n\r\nb"},
      {"HTTP/1.1 404 Not Found\r\n\r\nnope", std::nullopt},
      {"HTTP/1.0 200 OK\r\n\r\nold", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", std::nullopt},
      {"HTTP/1.1 2\r\n\r\nx", "x"},         // exactly the 10 bytes that are checked
      {"HTTP/1.1\r\n\r\nx", std::nullopt},  // fewer than 10 bytes before the blank line
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_reply_body(c.reply), c.body) << c.reply;
}

TEST(HttpExchange, SendsTheRequestAndReadsToTheEnd) {
  std::string seen;
  LoopbackServer server([&](int fd) {
    seen = LoopbackServer::read_request(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
    send_all(fd, "{\"a\":1}");
  });
  auto request = *format_http_request("POST", "/p", server.host_port(), {}, "{}");
  EXPECT_EQ(http_exchange(server.host_port(), request, milliseconds(2000)), "{\"a\":1}");
  EXPECT_EQ(seen, request);
}

TEST(HttpExchange, ReplyCompleteByItsLengthEndsWithoutTheServersClose) {
  // The server keeps the connection open until the client closes it: the
  // reply counts once its Content-Length is in, whatever the header's case.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> body;
  } cases[] = {
      {"one piece", {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}"}, "{\"a\":1}"},
      {"head and body apart", {"HTTP/1.1 200 OK\r\ncontent-length:2\r\nX: y\r\n\r\n", "hi"}, "hi"},
      {"empty body", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, ""},
      // Bytes past the length are not part of the body, however the reads fall.
      {"more than its length in one piece", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhello world"}, "hell"},
      {"more than its length after the head", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "hello world"}, "hell"},
      {"more than its length split inside the body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhe", "llo world"},
       "hell"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](int fd) {
      LoopbackServer::read_request(fd);
      for (const auto& piece : c.pieces) {
        send_all(fd, piece);
        std::this_thread::sleep_for(milliseconds(20));
      }
      char b[1];
      ::recv(fd, b, 1, 0);  // returns once the client has closed
    });
    // Waiting for the close instead would end at the time limit, with no reply.
    EXPECT_EQ(http_exchange(server.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(3000)), c.body) << c.name;
  }
}

TEST(HttpExchange, RefusedStatusEndsTheExchangeAtOnce) {
  // Whatever follows a status that is not a success, the reply gives none:
  // the client closes without waiting for the rest or for the server's close.
  const std::string replies[] = {
      "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "HTTP/1.1 500",
      "HTTP/1.0 200 OK\r\n",
      "garbage",
  };
  for (const auto& reply : replies) {
    std::atomic<bool> client_closed_first{false};
    {
      LoopbackServer server([&](int fd) {
        LoopbackServer::read_request(fd);
        send_all(fd, reply);
        pollfd p{fd, POLLIN, 0};
        char b[1];
        client_closed_first = ::poll(&p, 1, 2000) == 1 && ::recv(fd, b, 1, 0) == 0;
      });
      EXPECT_EQ(http_exchange(server.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(10000)), std::nullopt)
          << reply;
    }  // the server's handler has ended here
    EXPECT_TRUE(client_closed_first) << reply;
  }
}

TEST(HttpExchange, ReplyWithoutAUsableLengthIsReadToTheEnd) {
  // No length, two lengths that disagree, one that is not a number or one
  // beside a transfer coding: the reply is what arrives before the server
  // closes.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nabc",
  };
  for (const auto& reply : replies) {
    LoopbackServer server([&](int fd) {
      LoopbackServer::read_request(fd);
      send_all(fd, reply);
      std::this_thread::sleep_for(milliseconds(20));
      send_all(fd, "def");
    });
    EXPECT_EQ(http_exchange(server.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(3000)), "abcdef") << reply;
  }
}

TEST(HttpExchange, ReplyEndingBeforeItsLengthGivesNone) {
  // The server closes before the body its head announced is all in; a length
  // past the size limit cannot be met either and is refused without reading on.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\nhello",
  };
  for (const auto& reply : replies) {
    LoopbackServer server([&](int fd) {
      LoopbackServer::read_request(fd);
      send_all(fd, reply);
    });
    EXPECT_EQ(http_exchange(server.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(3000)), std::nullopt) << reply;
  }
}

TEST(HttpExchange, SilentServerTimesOut) {
  LoopbackServer server([](int fd) {
    LoopbackServer::read_request(fd);
    char b[1];
    ::recv(fd, b, 1, 0);  // returns once the client has given up and closed
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http_exchange(server.host_port(), "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", milliseconds(300)),
            std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
}

TEST(HttpExchange, EndlessOrDrippingRepliesAreCutOff) {
  std::atomic<bool> stop{false};
  // An endless body: refused once it passes the size cap, long before the time limit.
  LoopbackServer endless([&](int fd) {
    LoopbackServer::read_request(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
    std::string chunk(64 * 1024, 'x');
    while (!stop && send_all(fd, chunk)) {
    }
  });
  EXPECT_EQ(http_exchange(endless.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(20000)), std::nullopt);
  // A byte every 100 ms: each read succeeds, the whole exchange still ends at its time limit.
  LoopbackServer dripping([&](int fd) {
    LoopbackServer::read_request(fd);
    while (!stop && send_all(fd, "H")) std::this_thread::sleep_for(milliseconds(100));
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http_exchange(dripping.host_port(), "GET / HTTP/1.1\r\n\r\n", milliseconds(500)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  stop = true;
}

TEST(HttpExchange, ServerClosingMidRequestDoesNotKillUs) {
  // With SIGPIPE at its default this test process would die on the write.
  LoopbackServer server([](int fd) {
    ::shutdown(fd, SHUT_RDWR);
  });
  std::string big(8 << 20, 'x');
  EXPECT_EQ(http_exchange(server.host_port(), "POST / HTTP/1.1\r\n\r\n" + big, milliseconds(2000)), std::nullopt);
}

TEST(HttpSimpleOver, TheRequestTravelsOnTheConnectionGiven) {
  // The server takes one connection only: a request sent on a connection of
  // its own would never be answered.
  std::string seen;
  LoopbackServer server([&](int fd) {
    seen = LoopbackServer::read_request(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  });
  ServerConnection connection{UniqueFd(connect_loopback(server.host_port(), milliseconds(500))), server.host_port()};
  ASSERT_TRUE(connection.socket);
  EXPECT_EQ(http_simple_over(std::move(connection), "GET", "/api/pill/card", ""), "{}");
  EXPECT_EQ(seen, format_http_request("GET", "/api/pill/card", server.host_port(), {}, ""));
}

TEST(ConnectLoopback, GivesABlockingSocketOrGivesUpAtItsTimeOut) {
  LoopbackServer server([](int) {});
  int made = connect_loopback(server.host_port(), milliseconds(500));
  ASSERT_GE(made, 0);
  EXPECT_EQ(::fcntl(made, F_GETFL) & O_NONBLOCK, 0);
  ::close(made);

  // A listener that never accepts and whose queue is full drops further
  // connection requests: the connect waits for its time-out, then fails.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 4; ++i) queued.emplace_back(connect_loopback(host, milliseconds(200)));
  EXPECT_FALSE(queued.back());
}

TEST(HttpExchange, RefusedConnectionGivesNone) {
  std::string host;
  { LoopbackServer gone([](int) {}); host = gone.host_port(); }
  EXPECT_EQ(http_exchange(host, "GET / HTTP/1.1\r\n\r\n", milliseconds(300)), std::nullopt);
  EXPECT_EQ(connect_loopback("not-an-address", milliseconds(100)), -1);
}

}  // namespace
}  // namespace pelorin::desktop
