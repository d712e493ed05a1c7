/*
 * Drives SigninFlow through a fake host that keeps the first finish, counts cancels and stores
 * scheduled tasks without running them, so each test decides when a grace timer fires. The cases
 * cover each session outcome, a session that will not start, and a close both before and after the
 * session starts, including answers that arrive after a close.
 */
#include "helpers/signin/signin_flow.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::signin {
namespace {

struct FakeHost : SigninHost {
  bool starts = true;
  std::optional<int> status;
  std::optional<std::string> printed;
  int cancels = 0;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

  void finish(int s, const std::optional<std::string>& line) override {
    // The first status stands, as if the process had ended, so a later session end or grace timer
    // cannot overwrite it.
    if (status) return;  // the process has ended already
    status = s;
    printed = line;
  }
  bool start_session() override { return starts; }
  void cancel_session() override { ++cancels; }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Stored, not run: a test calls the task itself to stand for the delay passing.
    timers.emplace_back(delay, std::move(task));
  }
};

TEST(SigninFlow, SessionOutcomes) {
  struct Case {
    const char* name;
    SessionEnd end;
    std::string callback;
    int status;
    std::optional<std::string> printed;
  };
  // The last case is a callback holding LF: printable_as_line refuses it, so the flow finishes
  // with 2 and prints nothing.
  const Case cases[] = {
      {"callback", SessionEnd::callback, "pelorin://done?code=7", 0, "pelorin://done?code=7"},
      {"user cancelled", SessionEnd::user_cancelled, "", 1, std::nullopt},
      {"failure", SessionEnd::failed, "", 2, std::nullopt},
      {"callback with a line break is never printed", SessionEnd::callback, "pelorin://a\nforged", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHost host;
    SigninFlow flow(host);
    flow.start();
    EXPECT_FALSE(host.status) << c.name;
    flow.session_ended(c.end, c.callback);
    EXPECT_EQ(host.status, c.status) << c.name;
    EXPECT_EQ(host.printed, c.printed) << c.name;
  }
}

TEST(SigninFlow, SessionThatWillNotStartEndsWith2) {
  FakeHost host;
  host.starts = false;
  SigninFlow flow(host);
  flow.start();
  EXPECT_EQ(host.status, 2);
}

TEST(SigninFlow, CloseBeforeTheSessionEndsWith3) {
  FakeHost host;
  SigninFlow flow(host);
  flow.close();
  EXPECT_EQ(host.status, 3);
  EXPECT_EQ(host.cancels, 0);
}

TEST(SigninFlow, CloseCancelsAndEndsWith3EvenWithoutAnAnswer) {
  FakeHost host;
  SigninFlow flow(host);
  flow.start();
  flow.close();
  EXPECT_EQ(host.cancels, 1);
  // The cancel was asked for, but nothing finishes until the session ends or the kCloseGrace task
  // runs.
  EXPECT_FALSE(host.status);
  ASSERT_EQ(host.timers.size(), 1u);
  EXPECT_EQ(host.timers[0].first, std::chrono::milliseconds(2000));
  host.timers[0].second();
  EXPECT_EQ(host.status, 3);
}

TEST(SigninFlow, AfterCloseACancelGives3AndACallbackStillWins) {
  FakeHost cancelled;
  SigninFlow a(cancelled);
  a.start();
  a.close();
  // close set closed_by_server_, so the user's cancel maps to 3 instead of 1, with the timer never
  // fired.
  a.session_ended(SessionEnd::user_cancelled);
  EXPECT_EQ(cancelled.status, 3);

  FakeHost called_back;
  SigninFlow b(called_back);
  b.start();
  b.close();
  b.session_ended(SessionEnd::callback, "pelorin://late");
  EXPECT_EQ(called_back.status, 0);
  EXPECT_EQ(called_back.printed, "pelorin://late");
}

}  // namespace
}  // namespace pelorin::signin
