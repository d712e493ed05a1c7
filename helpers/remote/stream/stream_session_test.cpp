#include "helpers/remote/stream/stream_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "helpers/common/manual_queue.h"
#include "helpers/remote/stream/stream_fakes.h"

namespace pelorin::remote::stream {
namespace {

using json::Json;
using namespace testing;
using Trace = std::vector<std::string>;

// A session over a real socket pair; the test plays the starter on the peer end.
struct Rig {
  int peer = -1;
  std::unique_ptr<Conn> conn;
  RecordingPort port;
  Injector injector{port};
  InlineQueue inline_main;
  double now = 0;
  helpers::ManualQueue held_main{now};  // runs its tasks only when the test says so
  FakeClipboard clipboard;
  RecordingCapture capture;
  std::atomic<bool> allowed{true};
  bool secure_on = false;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> exits;
  std::unique_ptr<Session> session;
  FrameDecoder decoder;

  explicit Rig(bool secure = false, bool hold_main = false) : secure_on(secure) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer = sv[1];
    conn = std::make_unique<Conn>(sv[0]);
    session = std::make_unique<Session>(SessionParts{
        .conn = *conn,
        .main = hold_main ? static_cast<helpers::TaskQueue&>(held_main) : inline_main,
        .injector = injector,
        .clipboard = clipboard,
        .capture = capture,
        .input_allowed = [this] { return allowed.load(); },
        .display_bounds = [](std::uint32_t id) { return id == 2 ? Rect{1000, 0, 801, 601} : Rect{0, 0, 101, 101}; },
        .secure_on = secure_on,
        .finish_input = [this] { port.events.push_back("finish"); },
        .exit =
            [this](int status) {
              std::lock_guard lock(mu);
              exits.push_back(status);
              cv.notify_all();
            },
    });
  }
  ~Rig() {
    conn.reset();
    ::close(peer);
  }

  void handle(MessageType type, std::string payload = "{}") { session->handle(Frame{static_cast<std::uint8_t>(type), payload}); }
  void handle_raw(std::uint8_t type) { session->handle(Frame{type, "{}"}); }

  // The next frame the session sent; fails the test after a few seconds without one.
  Frame next() {
    Frame f;
    for (;;) {
      if (decoder.next(f) == FrameDecoder::Cut::frame) return f;
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) {
        ADD_FAILURE() << "no frame from the session";
        return {};
      }
      char buf[4096];
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "the session's socket closed";
        return {};
      }
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  // True when nothing arrives within a short time.
  bool quiet() {
    pollfd p{peer, POLLIN, 0};
    return decoder.pending() == 0 && ::poll(&p, 1, 100) == 0;
  }
  int wait_exit() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !exits.empty(); });
    return exits.empty() ? -1 : exits.front();
  }
};

TEST(StreamStart, OptionsAndTheTokenFile) {
  auto dir = std::filesystem::path(::testing::TempDir()) / ("stream-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto token = (dir / "token").string();
  auto write = [&](const std::string& bytes) { std::ofstream(token, std::ios::binary) << bytes; };
  using Args = std::vector<std::string>;

  write("secret\n");
  // A missing option: nothing read, the token file untouched.
  EXPECT_FALSE(read_start(Args{"x", "stream", "--token-file", token}));
  EXPECT_FALSE(read_start(Args{"x", "stream", "--sock", "/s", "--token-file"}));
  EXPECT_TRUE(std::filesystem::exists(token));
  // Not UTF-8 text: unreadable, left in place.
  write("sec\xffret");
  EXPECT_FALSE(read_start(Args{"x", "stream", "--sock", "/s", "--token-file", token}));
  EXPECT_TRUE(std::filesystem::exists(token));
  // Read as it stands (the hello trims it), then deleted; the options may stand in any order.
  write("secret\n");
  auto start = read_start(Args{"x", "stream", "--token-file", token, "--sock", "/run/s"});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->sock, "/run/s");
  EXPECT_EQ(start->token_text, "secret\n");
  EXPECT_FALSE(std::filesystem::exists(token));
  EXPECT_FALSE(read_start(Args{"x", "stream", "--sock", "/s", "--token-file", token}));  // gone: unreadable
  std::filesystem::remove_all(dir);
}

TEST(StreamSession, CaptureMessagesGoToTheCaptureAndOthersAreIgnored) {
  Rig rig;
  rig.handle(MessageType::config, R"({"fps":30,"app":"x"})");
  rig.handle(MessageType::config, "not json");
  rig.handle(MessageType::credit, "[5]");
  rig.handle(MessageType::credit, R"({"n":5})");
  rig.handle(MessageType::credit, R"({"n":-2.7})");
  rig.handle(MessageType::keyframe, "");
  for (std::uint8_t t : {1, 2, 6, 7, 15, 23, 255}) rig.handle_raw(t);  // a hello from the starter included
  EXPECT_EQ(rig.capture.calls, (Trace{R"(configure {"app":"x","fps":30})", "configure {}", "credit 1", "credit 5",
                                      "credit -2", "keyframe"}));
  EXPECT_TRUE(rig.port.events.empty());
  EXPECT_TRUE(rig.quiet());
}

TEST(StreamSession, InputLandsOnTheCapturedDisplayAndItsNumberIsRecorded) {
  Rig rig;
  rig.capture.shown = 2;
  rig.handle(MessageType::input, R"({"t":"move","x":0,"y":1,"n":5})");
  rig.capture.shown = 0;
  rig.handle(MessageType::input, R"({"t":"move","n":3})");
  rig.handle(MessageType::input, R"({"t":"tap"})");
  EXPECT_EQ(rig.port.events, (Trace{"move 1000,600", "flush", "move 50,50", "flush"}));
  EXPECT_EQ(rig.capture.calls, (Trace{"input 5", "input 3", "input 0"}));
}

TEST(StreamSession, InputWithoutPermissionIsAnsweredAndDroppedEachTime) {
  Rig rig;
  rig.allowed = false;
  rig.handle(MessageType::input, R"({"t":"key","vk":0,"down":true,"n":9})");
  Frame f = rig.next();
  EXPECT_EQ(f.type, static_cast<std::uint8_t>(MessageType::error));
  EXPECT_EQ(payload_object(f.payload), (Json{{"error", kInputNotAllowed}}));
  EXPECT_TRUE(rig.port.events.empty());
  EXPECT_TRUE(rig.capture.calls.empty());
  EXPECT_TRUE(rig.injector.keys_down().empty());
  rig.allowed = true;  // checked again for every message
  rig.handle(MessageType::input, R"({"t":"key","vk":0,"down":true,"n":10})");
  EXPECT_EQ(rig.capture.calls, (Trace{"input 10"}));
}

TEST(StreamSession, ClipboardBothWaysAndEveryCopyIsAnsweredWithValidText) {
  Rig rig;
  auto copied = [&] {
    rig.handle(MessageType::copy, "");
    Frame f = rig.next();
    EXPECT_EQ(f.type, static_cast<std::uint8_t>(MessageType::clipboard));
    return json::get_string(payload_object(f.payload), "text").value_or("<no text>");
  };
  rig.handle(MessageType::set_clipboard, R"({"text":"h\u00e9llo 😀"})");
  EXPECT_EQ(rig.clipboard.held, "héllo 😀");
  EXPECT_EQ(copied(), "héllo 😀");
  rig.handle(MessageType::set_clipboard, R"({"text":5})");
  EXPECT_EQ(rig.clipboard.held, "");
  rig.handle(MessageType::set_clipboard, "{}");
  EXPECT_EQ(rig.clipboard.held, "");
  // A byte that is not UTF-8 in the starter's text: the rest of the text is kept.
  rig.handle(MessageType::set_clipboard, "{\"text\":\"a\xff b\"}");
  EXPECT_EQ(rig.clipboard.held, "a\uFFFD b");
  // Bytes that are not UTF-8 from another program's clipboard: replaced, answered, and the session goes on.
  rig.clipboard.held = std::string("a\xff\xc3", 3);
  EXPECT_EQ(copied(), "a\uFFFD\uFFFD");
  rig.clipboard.held.reset();  // no text, or no answer in time
  EXPECT_EQ(copied(), "");
}

TEST(StreamSession, StopReleasesHeldInputAndExitsWhenTheCaptureStopsOrAfterTheGrace) {
  for (bool capture_stops : {true, false}) {
    Rig rig;
    rig.handle(MessageType::input, R"({"t":"button","button":"right","down":true})");
    rig.handle(MessageType::input, R"({"t":"key","vk":56,"down":true})");
    rig.port.events.clear();
    rig.handle(MessageType::stop, "");
    EXPECT_EQ(rig.port.events, (Trace{"button 3 up", "key 56 up", "flush", "finish"}));
    EXPECT_TRUE(rig.exits.empty());
    ASSERT_EQ(rig.inline_main.delayed.size(), 1u);
    EXPECT_EQ(rig.inline_main.delayed[0].first, kStopGrace);
    if (capture_stops) rig.capture.stopped();
    else rig.inline_main.fire_delayed();
    EXPECT_EQ(rig.exits, std::vector<int>{0}) << capture_stops;
  }
}

TEST(StreamSession, EveryEndOfTheConnectionReleasesHeldInputThenExitsZero) {
  const std::string press = *encode_frame(MessageType::input, R"({"t":"key","vk":12,"down":true})");
  const std::string endings[] = {"", std::string("\x00\x80\x00\x01\x10", 5), std::string("\x00\x00\x00\x05", 4)};
  for (const auto& ending : endings) {
    Rig rig;
    rig.conn->read_loop([&](const Frame& f) { rig.session->handle(f); }, [&](ConnEnd) { rig.session->end(); });
    std::string bytes = press + ending;
    ASSERT_EQ(::write(rig.peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(rig.peer, SHUT_WR);  // four bytes of a header then the end, for the last one
    EXPECT_EQ(rig.wait_exit(), 0);
    EXPECT_EQ(rig.port.events, (Trace{"key 12 down", "flush", "key 12 up", "flush", "finish"})) << ending.size();
  }
}

TEST(StreamSession, AnEndReleasesHeldInputAheadOfTheQueueAndDropsWhatTheQueueHolds) {
  Rig rig(false, true);
  rig.handle(MessageType::input, R"({"t":"key","vk":56,"down":true})");
  rig.handle(MessageType::input, R"({"t":"button","button":"right","down":true})");
  rig.held_main.run_due();
  // Seconds of input still queued when the connection ends (the main queue is not run).
  for (int i = 0; i < 200; ++i) rig.handle(MessageType::input, R"({"t":"combo","vk":0})");
  rig.handle(MessageType::input, R"({"t":"key","vk":0,"down":true})");
  rig.handle(MessageType::copy, "");
  rig.port.events.clear();
  rig.session->end();
  EXPECT_EQ(rig.exits, std::vector<int>{0});
  EXPECT_EQ(rig.port.events, (Trace{"button 3 up", "key 56 up", "flush", "finish"}));
  // What was queued before the end, and what arrives after it, posts nothing.
  rig.handle(MessageType::input, R"({"t":"key","vk":1,"down":true})");
  rig.held_main.run_due();
  EXPECT_EQ(rig.port.events, (Trace{"button 3 up", "key 56 up", "flush", "finish"}));
  EXPECT_TRUE(rig.quiet());
}

TEST(StreamSession, InputQueuedAfterAStopIsDropped) {
  Rig rig;
  rig.handle(MessageType::input, R"({"t":"key","vk":56,"down":true,"n":1})");
  rig.handle(MessageType::stop, "");
  rig.port.events.clear();
  rig.handle(MessageType::input, R"({"t":"key","vk":0,"down":true,"n":2})");
  rig.handle(MessageType::input, R"({"t":"text","text":"late","n":3})");
  EXPECT_TRUE(rig.port.events.empty());
  EXPECT_TRUE(rig.injector.keys_down().empty());
  // Their numbers are not recorded either: no frame claims to show them.
  EXPECT_EQ(rig.capture.calls, (Trace{"input 1", "stop"}));
}

TEST(StreamSession, AMainQueueThatFallsTooFarBehindEndsTheSession) {
  Rig rig(false, true);
  rig.handle(MessageType::input, R"({"t":"key","vk":56,"down":true})");
  rig.held_main.run_due();
  // Each queued message counts its payload and kQueuedMessageCost.
  const std::string move = R"({"t":"move","x":0.25,"y":0.75})";
  const std::size_t most = kMaxMainBacklog / (move.size() + kQueuedMessageCost) + 2;
  std::size_t queued = 0;
  while (rig.exits.empty() && queued < 2 * most) {
    rig.handle(MessageType::input, move);
    ++queued;
  }
  EXPECT_EQ(rig.exits, std::vector<int>{0});
  EXPECT_LE(queued, most);
  EXPECT_EQ(rig.port.events, (Trace{"key 56 down", "flush", "key 56 up", "flush", "finish"}));
}

TEST(StreamSession, TheTickSendsTheSecureStateOnlyWhenItChangesAndTheStatistics) {
  Rig off;
  off.session->tick();
  EXPECT_EQ(off.capture.calls, (Trace{"stats"}));
  EXPECT_TRUE(off.quiet());

  Rig on(true);
  on.session->tick();
  on.session->tick();
  Frame f = on.next();
  EXPECT_EQ(f.type, static_cast<std::uint8_t>(MessageType::secure));
  EXPECT_EQ(f.payload, R"({"on":true})");
  EXPECT_TRUE(on.quiet());
  EXPECT_EQ(on.capture.calls, (Trace{"stats", "stats"}));
}

}  // namespace
}  // namespace pelorin::remote::stream
