/*
 * Drives supervise() through a scripted FakeHost whose clock moves only by its own sleeps and
 * server runs, then checks the exact log of starts, waits and messages that results. Each
 * supervisor case ends when the scripted runs are used up and run_server answers none. The other
 * tests pin the plain helpers: the update-pending rules, the packaged-server file check, the
 * development start command and the alternate-port log line.
 */
#include "desktop/server/server_supervisor.h"

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::pelorin::test_support::TempDir;

// One scripted server run: its exit code, how much fake time it takes, and whether it sets the
// stop marker as it starts.
struct Run {
  int code;
  seconds lasted{1};
  bool touch_stop_marker = false;  // the server asks for its stop while it runs
};

// A scripted world with a fake clock. Every start, sleep and message is logged;
// when the scripted runs are used up the server "cannot be started" and supervision ends.
class FakeHost final : public SupervisorHost {
 public:
  // Taken front first by run_server; once empty, run_server logs "cannot start" and answers none,
  // which ends each supervise() call here.
  std::deque<Run> runs;
  // Both callbacks get the fake time of the query, so a test can make the server answer, or an
  // update be pending, during chosen seconds only.
  std::function<bool(seconds)> up = [](seconds) { return false; };       // by fake time
  std::function<bool(seconds)> pending = [](seconds) { return false; };  // by fake time
  std::deque<ServerPortChoice> choices;  // answered first, then `choice` for good
  ServerPortChoice choice;
  // Stays none unless a test sets it or a run with touch_stop_marker stamps it.
  std::optional<std::chrono::system_clock::time_point> marker;
  std::vector<std::string> log;
  // Fake time since the test began, moved on by sleep and by each run's `lasted`.
  seconds now{0};

  bool server_is_up() override { return up(now); }
  bool update_pending() override { return pending(now); }
  ServerPortChoice choose_server_ports() override {
    if (choices.empty()) return choice;
    auto c = choices.front();
    choices.pop_front();
    return c;
  }
  void sleep(milliseconds d) override {
    // Logs whole seconds, truncating, and the clock likewise moves on by whole seconds only.
    log.push_back("sleep " + std::to_string(d.count() / 1000));
    now += std::chrono::duration_cast<seconds>(d);
  }
  // The monotonic clock is the fake time itself; the wall clock adds a fixed 1,700,000,000 s, so a
  // marker set at 1 s lies long before any start.
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::time_point(now); }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::time_point(seconds(1'700'000'000) + now);
  }
  std::optional<std::chrono::system_clock::time_point> stop_marker_time() override { return marker; }
  std::optional<int> run_server(const ServerPortChoice& c) override {
    if (runs.empty()) {
      log.push_back("cannot start");
      return std::nullopt;
    }
    Run r = runs.front();
    runs.pop_front();
    // c.kind is logged as a number: "start 1" means kAlternate, "start 0" the default-constructed
    // choice.
    log.push_back("start " + std::to_string(c.kind) + " exit " + std::to_string(r.code));
    // The marker gets the run's start time, because `now` moves on by `lasted` only afterwards.
    if (r.touch_stop_marker) marker = wall_now();
    now += r.lasted;
    return r.code;
  }
  void report_unasked_stop(int code) override { log.push_back("unasked stop " + std::to_string(code)); }
};

// Keeps only the sleep entries, so a test can compare the waits whatever starts lie between them.
std::vector<std::string> sleeps_of(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& l : log) {
    if (l.starts_with("sleep")) out.push_back(l);
  }
  return out;
}

// Six 1 s crashes with code 1: the expected waits are 2 s after each of the first four, 300 s
// after the fifth, and 2 s again after the sixth, so the count starts over after the pause.
TEST(Supervisor, QuickCrashesBackOffThenPauseFiveMinutes) {
  FakeHost host;
  host.runs = {{1}, {1}, {1}, {1}, {1}, {1}};
  supervise(host);
  EXPECT_EQ(sleeps_of(host.log),
            (std::vector<std::string>{"sleep 2", "sleep 2", "sleep 2", "sleep 2", "sleep 300", "sleep 2"}));
}

// Two things start the crash count over: a run lasting 11 s, and exit code 75.
TEST(Supervisor, LongRunAndRestartRequestResetTheCount) {
  FakeHost host;
  // Four quick crashes, a crash after 11 s, then four more quick ones: never the long pause.
  host.runs = {{1}, {1}, {1}, {1}, {1, seconds(11)}, {1}, {1}, {1}, {1}};
  supervise(host);
  EXPECT_EQ(sleeps_of(host.log), std::vector<std::string>(9, "sleep 2"));

  FakeHost restart;
  // After four quick crashes, exit 75 is restarted with no wait; the five quick crashes that
  // follow reach the 300 s pause on the fifth, nine sleeps in all.
  restart.runs = {{1}, {1}, {1}, {1}, {75}, {1}, {1}, {1}, {1}, {1}};
  supervise(restart);
  // The first eight entries are four starts, each followed by its 2 s sleep, so index 8 is the
  // exit-75 run.
  EXPECT_EQ(restart.log[8], "start 0 exit 75");
  EXPECT_EQ(restart.log[9], "start 0 exit 1");  // at once, no sleep
  EXPECT_EQ(sleeps_of(restart.log).back(), "sleep 300");
  EXPECT_EQ(sleeps_of(restart.log).size(), 9u);
}

// For each of 0, 130 and 143: with the marker set during the run, supervision ends after that one
// run; with a marker long before the start, the stop counts as unasked.
TEST(Supervisor, StopCodes) {
  for (int code : {0, 130, 143}) {
    FakeHost asked;
    asked.runs = {{code, seconds(3), true}, {1}};
    supervise(asked);
    EXPECT_EQ(asked.log, (std::vector<std::string>{"start 0 exit " + std::to_string(code)})) << code;

    FakeHost unasked;
    unasked.marker = std::chrono::system_clock::time_point(seconds(1));  // long before the start
    unasked.runs = {{code}};
    supervise(unasked);
    // One start, fifteen waits while the fake server never answers, the report, then the next
    // start attempt, which finds no scripted run.
    ASSERT_EQ(unasked.log.size(), 1u + 15u + 2u) << code;
    EXPECT_EQ(unasked.log[15], "sleep 1");
    EXPECT_EQ(unasked.log[16], "unasked stop " + std::to_string(code));
    EXPECT_EQ(unasked.log[17], "cannot start");
  }
}

TEST(Supervisor, StopWithAnotherServerComingUpIsQuiet) {
  FakeHost host;
  host.runs = {{0, seconds(1)}, {1}};
  // The run ends at fake time 1 s, so the 1 s waits reach 2, 3 and 4 s; the server answers from 4
  // s until 10 s.
  host.up = [](seconds t) { return t >= seconds(4) && t < seconds(10); };
  supervise(host);
  // Three 1 s waits, the server answers: no message; then watched until it is down for 15 s.
  EXPECT_EQ(host.log, (std::vector<std::string>{"start 0 exit 0", "sleep 1", "sleep 1", "sleep 1", "sleep 5",
                                                "sleep 5", "sleep 5", "sleep 5", "start 0 exit 1", "sleep 2",
                                                "cannot start"}));
}

TEST(Supervisor, PendingUpdateHoldsStartsBack) {
  FakeHost host;
  host.runs = {{0, seconds(1), true}};
  // Pending before 12 s: the polls at 0, 5 and 10 s see it, those at 15, 20 and 25 s do not, and
  // the start follows five 5 s sleeps at 25 s.
  host.pending = [](seconds t) { return t < seconds(12); };
  supervise(host);
  // Busy at 0, 5, 10; quiet at 15, 20, 25: then the start.
  EXPECT_EQ(host.log, (std::vector<std::string>{"sleep 5", "sleep 5", "sleep 5", "sleep 5", "sleep 5", "start 0 exit 0"}));

  FakeHost stop_during_update;
  stop_during_update.runs = {{0, seconds(1), true}, {1}};
  // Pending only in [1 s, 2 s): the run that set the marker ends at exactly 1 s, inside that
  // window.
  stop_during_update.pending = [](seconds t) { return t >= seconds(1) && t < seconds(2); };
  supervise(stop_during_update);
  // An update pending at the exit wins over the stop marker: back to watching, then a start.
  EXPECT_EQ(stop_during_update.log.front(), "start 0 exit 0");
  // Index 4 means three entries lie between the two starts.
  EXPECT_EQ(stop_during_update.log[4], "start 0 exit 1");
}

TEST(Supervisor, OurServerOn4580IsLeftAlone) {
  FakeHost host;
  // Two answers say this user's server already holds 4580, each followed by a 2 s wait; the third
  // falls back to `choice`, an alternate pair, which is started.
  host.choices = {{ServerPortChoice::kAlreadyOurs, 0, 0}, {ServerPortChoice::kAlreadyOurs, 0, 0}};
  host.choice = {ServerPortChoice::kAlternate, 4590, 4591};
  host.runs = {{0, seconds(1), true}};
  supervise(host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"sleep 2", "sleep 2", "start 1 exit 0"}));
}

TEST(UpdatePending, Rules) {
  // Milliseconds since the epoch; fifteen minutes is 900,000 ms, so the boundary stamp is
  // 1,699,999,100,000.
  const double now = 1'700'000'000'000.0;
  struct Case {
    std::string text;
    bool pending;
  } cases[] = {
      {R"({"pending":{"at":1700000000000}})", true},
      {R"({"pending":{"at":1699999100001}})", true},
      {R"({"pending":{"at":1699999100000}})", false},  // exactly 15 minutes old
      {R"({"pending":{"at":1700000000000.5}})", true},
      {R"({"pending":{"at":1800000000000}})", true},  // in the future
      {R"({"pending":1700000000000})", false},
      {R"({"pending":{"at":"1700000000000"}})", false},
      {R"({"pending":null})", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_pending_text(c.text, now), c.pending) << c.text;
  TempDir tmp;
  // An empty folder has no release-update.json, which counts as no update pending.
  EXPECT_FALSE(update_pending(tmp.path()));
}

TEST(PackagedServer, BothFilesMustExist) {
  TempDir tmp;
  // An empty folder, then one with only node/node: both are refused until index.mjs exists too.
  EXPECT_FALSE(packaged_server_paths(tmp.path()));
  std::filesystem::create_directories(tmp.path() / "node");
  std::ofstream(tmp.path() / "node" / "node") << "";
  EXPECT_FALSE(packaged_server_paths(tmp.path()));
  std::filesystem::create_directories(tmp.path() / "app" / "server");
  std::ofstream(tmp.path() / "app" / "server" / "index.mjs") << "";
  auto paths = packaged_server_paths(tmp.path());
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->node, tmp.path() / "node" / "node");
  EXPECT_EQ(paths->script, tmp.path() / "app" / "server" / "index.mjs");
}

TEST(DevelopmentStart, CommandText) {
  // The default choice adds no port exports; the command makes the state folder with mode 700 and
  // runs the server under nohup in the background, appending its output to server.log.
  EXPECT_EQ(development_start_command({}, "/src/lh"),
            "mkdir -p -m 700 \"$HOME/.loomhall\"; nohup \"/src/lh/bin/loomhall\" --no-open >> \"$HOME/.loomhall/server.log\" "
            "2>&1 &");
  // An alternate choice puts both port exports first; only the first 48 characters are compared.
  EXPECT_EQ(development_start_command({ServerPortChoice::kAlternate, 4590, 4591}, "/x").substr(0, 48),
            "export LH_PORT=4590 LH_BROKER_PORT=4591; mkdir -");
}

TEST(AlternatePortLine, Text) {
  // Kind 1 is kAlternate; the line names the fixed port 4580 and ends in a newline.
  EXPECT_EQ(alternate_port_log_line({1, 4590, 4591}),
            "[pelorin] 127.0.0.1:4580 is held by another user's Pelorin (or not provably this user's): starting this "
            "user's on 4590 (broker 4591)\n");
}

}  // namespace
}  // namespace pelorin::desktop
