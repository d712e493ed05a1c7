// One cycle of the card poller and one of the tray poller, each with its GET
// made for real over loopback to a small in-process server that answers the
// stand-in's idle replies: connection, request, reply, parse and the pollers'
// own decisions. Left out: the sleeps and the server port check (the kernel socket table, cached
// for 2 s), which run.sh measures with the whole shell. The card poller runs
// once a second and the tray poller every 2 s, so their idle share of a core
// is (card cycle + tray cycle / 2) per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "desktop/windows/card_logic.h"
#include "desktop/server/http_client.h"
#include "desktop/windows/tray_logic.h"

namespace {

using namespace pelorin::desktop;

// Answers every connection with `body` as a 200 reply, one request each.
class ReplyServer {
 public:
  explicit ReplyServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    host_port_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    listen(fd_, 64);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplyServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  const std::string& host_port() const { return host_port_; }

 private:
  void serve() {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    for (;;) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  std::string body_;
  int fd_ = -1;
  std::string host_port_;
  std::thread thread_;
};

std::optional<std::string> get(const ReplyServer& server, const char* path) {
  auto request = format_http_request("GET", path, server.host_port(), {}, "");
  return http_exchange(server.host_port(), *request, std::chrono::seconds(10));
}

class CardHost final : public CardPollerHost {
 public:
  explicit CardHost(const ReplyServer& server) : server_(server) {}
  void sleep(std::chrono::milliseconds d) override { now_ += d; }
  Clock::time_point now() override { return now_; }
  bool server_is_up() override { return true; }
  bool card_exists() override { return true; }
  void create_card() override {}
  std::optional<std::string> get_card_state() override { return get(server_, "/api/pill/card"); }
  bool card_visible() override { return false; }
  void forget_card_visible() override {}
  void show_card(double) override { ++changes; }
  void hide_card() override { ++changes; }
  void reload_card_page(Clock::time_point) override { ++changes; }
  void refresh_status_page(Clock::time_point) override {}
  void set_status_wanted(bool) override {}
  void note_half_request() override {}
  void request_half(const HalfRequest&) override {}
  int changes = 0;

 private:
  const ReplyServer& server_;
  Clock::time_point now_{};
};

class TrayHost final : public TrayPollerHost {
 public:
  explicit TrayHost(const ReplyServer& server) : server_(server) {}
  void sleep(std::chrono::milliseconds) override {}
  bool server_is_up() override { return true; }
  std::optional<std::string> get_tray_state() override { return get(server_, "/api/pill/tray"); }
  bool create_pill() override { return true; }
  void apply_tray_state(const Json&) override { ++applied; }
  int applied = 0;

 private:
  const ReplyServer& server_;
};

void bm_card_poll_cycle_idle(benchmark::State& state) {
  ReplyServer server(R"({"connected":true,"show":false,"status":false})");
  CardHost host(server);
  CardPoller poller(host, Clock::time_point{});
  for (auto _ : state) poller.poll_once();
  if (host.changes != 0) state.SkipWithError("an idle reply changed the card");
  state.counters["share_of_core_percent"] =
      benchmark::Counter(1.0 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_card_poll_cycle_idle)->Unit(benchmark::kMicrosecond);

void bm_tray_poll_cycle_idle(benchmark::State& state) {
  ReplyServer server(R"({"state":"idle","label":"Not taking notes","warn":false,"unlock":false})");
  TrayHost host(server);
  TrayPoller poller(host);
  poller.wait_for_server();
  for (auto _ : state) poller.poll_once();
  if (host.applied != 1) state.SkipWithError("an unchanged reply was applied again");
  state.counters["share_of_core_percent"] =
      benchmark::Counter(2.0 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_tray_poll_cycle_idle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
