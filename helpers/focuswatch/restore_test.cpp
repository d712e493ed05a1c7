#include "helpers/focuswatch/restore.h"

#include <gtest/gtest.h>

#include "helpers/common/manual_queue.h"
#include "helpers/focuswatch/fake_desktop.h"

namespace pelorin::focuswatch {
namespace {

using testing::FakeDesktop;

constexpr std::int32_t kTarget = 10, kIntruder = 20, kThird = 30;

struct Rig {
  double now = 0;
  helpers::ManualQueue queue{now};
  FakeDesktop desktop;
  std::vector<std::pair<double, std::string>> replies;  // (time, line)

  Rig() {
    desktop.add(kTarget);
    desktop.add(kIntruder);
    desktop.add(kThird);
    desktop.front = kIntruder;
  }
  void request(RestoreRequest r) {
    restore(r, desktop, queue, [this](const json::Json& line) { replies.emplace_back(now, json::dump(line)); });
  }
  // Runs the chain to its end, 50 ms at a time.
  void run_all() {
    for (int i = 0; i < 100 && queue.pending(); ++i) {
      now += 0.05;
      queue.run_due();
    }
  }
  std::string only_reply() const { return replies.size() == 1 ? replies[0].second : "(" + std::to_string(replies.size()) + " replies)"; }
};

std::string reply(std::int32_t pid, bool ok, const char* how = nullptr) {
  json::Json line = {{"t", "restored"}, {"pid", pid}, {"ok", ok}};
  if (how) line["how"] = how;
  return json::dump(line);
}

TEST(RestoreRequest, ParsesOnlyObjectsWithAnIntegerRestoreInRange) {
  struct Case {
    const char* line;
    std::optional<RestoreRequest> want;
  };
  const Case cases[] = {
      {R"({"restore":7,"intruder":9,"noHide":true})", RestoreRequest{7, 9, true}},
      {R"({"restore":7})", RestoreRequest{7, 0, false}},
      {R"({"restore":7,"intruder":"9","noHide":1})", RestoreRequest{7, 0, false}},
      {R"({"restore":-1,"intruder":-2147483648})", RestoreRequest{-1, -2147483648, false}},
      {R"({"restore":"7"})", std::nullopt},
      {R"({"restore":7.5})", std::nullopt},
      {R"({"restore":null})", std::nullopt},
      {R"({"intruder":7})", std::nullopt},
      {R"({"restore":2147483648})", std::nullopt},
      {R"({"restore":-2147483649})", std::nullopt},
      {R"({"restore":7,"intruder":4294967297})", std::nullopt},
      {R"([{"restore":7}])", std::nullopt},
      {R"({"restore":7)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_restore_request(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->target, c.want->target) << c.line;
    EXPECT_EQ(got->intruder, c.want->intruder) << c.line;
    EXPECT_EQ(got->no_hide, c.want->no_hide) << c.line;
  }
}

TEST(Restore, AnswersAtOnceWhenThereIsNothingToDo) {
  struct Case {
    const char* name;
    RestoreRequest request;
    std::optional<std::int32_t> front;
    std::string reply;
  };
  const Case cases[] = {
      {"target not running", {99, kIntruder, false}, kIntruder, reply(99, false)},
      {"intruder no longer in front", {kTarget, kIntruder, false}, kThird, reply(kTarget, false, "moot")},
      {"no intruder given: no application is process 0", {kTarget, 0, false}, kIntruder, reply(kTarget, false, "moot")},
      // No front application is "none", which must not match an intruder of 0.
      {"no front application and no intruder", {kTarget, 0, false}, std::nullopt, reply(kTarget, false, "moot")},
      {"stale report: the target is already in front", {kTarget, kIntruder, false}, kTarget,
       reply(kTarget, false, "moot")},
      {"target pid 0", {0, kIntruder, false}, kIntruder, reply(0, false)},
      {"negative target pid", {-1, kIntruder, false}, kIntruder, reply(-1, false)},
      {"negative intruder pid", {kTarget, -1, false}, kIntruder, reply(kTarget, false, "moot")},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.desktop.front = c.front;
    rig.request(c.request);
    EXPECT_EQ(rig.only_reply(), c.reply) << c.name;
    EXPECT_EQ(rig.queue.pending(), 0u) << c.name;
    EXPECT_TRUE(rig.desktop.requests.empty()) << c.name;
    // Process ids below 1 stand for process groups to kill(2): they never reach the desktop.
    for (auto pid : rig.desktop.pids_seen) EXPECT_GT(pid, 0) << c.name;
  }
}

TEST(Restore, FirstActivationThatWinsAnswersAfterAQuarterSecond) {
  Rig rig;
  rig.desktop.react = [&](const std::string& what, std::int32_t pid) {
    if (what == "activate") rig.desktop.front = pid;
  };
  rig.request({kTarget, kIntruder, false});
  EXPECT_TRUE(rig.replies.empty());
  rig.run_all();
  ASSERT_EQ(rig.only_reply(), reply(kTarget, true, "activate"));
  EXPECT_NEAR(rig.replies[0].first, 0.25, 1e-9);
  EXPECT_EQ(rig.desktop.requests, std::vector<std::string>{"activate 10"});
}

TEST(Restore, TargetAndIntruderTheSameFrontApplication) {
  Rig rig;
  rig.desktop.front = kTarget;
  rig.request({kTarget, kTarget, false});
  rig.run_all();
  EXPECT_EQ(rig.only_reply(), reply(kTarget, true, "activate"));
}

TEST(Restore, StubbornIntruderIsActivatedAgainNeverHiddenWhenNoHideOrOurOwnDesktop) {
  struct Case {
    const char* name;
    bool no_hide;
    std::optional<std::string> bundle;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"noHide", true, "org.example.Intruder", std::nullopt},
      {"our desktop by identifier", false, "app.pelorin.desktop", std::nullopt},
      {"our desktop by bundle folder", false, std::nullopt, "/opt/Pelorin.app"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.desktop.add(kIntruder, c.bundle, c.path);
    rig.request({kTarget, kIntruder, c.no_hide});
    rig.run_all();
    ASSERT_EQ(rig.only_reply(), reply(kTarget, false, "activate")) << c.name;
    EXPECT_NEAR(rig.replies[0].first, 0.5, 1e-9) << c.name;
    EXPECT_EQ(rig.desktop.requests, (std::vector<std::string>{"activate 10", "activate 10"})) << c.name;
  }
}

TEST(Restore, SecondActivationThatWinsForOurDesktop) {
  Rig rig;
  rig.desktop.add(kIntruder, "app.pelorin.desktop");
  int activations = 0;
  rig.desktop.react = [&](const std::string& what, std::int32_t pid) {
    if (what == "activate" && ++activations == 2) rig.desktop.front = pid;
  };
  rig.request({kTarget, kIntruder, false});
  rig.run_all();
  EXPECT_EQ(rig.only_reply(), reply(kTarget, true, "activate"));
}

TEST(Restore, HidingTheIntruderForAMoment) {
  Rig rig;
  // The intruder keeps the front until hidden; shown again, it stays behind.
  rig.desktop.react = [&](const std::string& what, std::int32_t) {
    if (what == "hide") rig.desktop.front = kTarget;
  };
  rig.request({kTarget, kIntruder, false});
  rig.run_all();
  ASSERT_EQ(rig.only_reply(), reply(kTarget, true, "hide"));
  EXPECT_NEAR(rig.replies[0].first, 0.25 + 0.4 + 0.3, 1e-9);
  EXPECT_EQ(rig.desktop.requests, (std::vector<std::string>{"activate 10", "hide 20", "unhide 20"}));
}

TEST(Restore, HiddenForGoodWhenItTakesTheFrontBack) {
  for (bool stays_in_front : {false, true}) {
    Rig rig;
    rig.desktop.react = [&](const std::string& what, std::int32_t) {
      if (what == "hide" && !stays_in_front) rig.desktop.front = kTarget;
      if (what == "unhide") rig.desktop.front = kIntruder;
    };
    rig.request({kTarget, kIntruder, false});
    rig.run_all();
    ASSERT_EQ(rig.only_reply(), reply(kTarget, !stays_in_front, "hidden")) << stays_in_front;
    EXPECT_NEAR(rig.replies[0].first, 1.25, 1e-9);
    EXPECT_EQ(rig.desktop.requests, (std::vector<std::string>{"activate 10", "hide 20", "unhide 20", "hide 20"}));
  }
}

TEST(Restore, IntruderGoneOrOvertakenByTheFirstCheck) {
  for (bool gone : {true, false}) {
    Rig rig;
    rig.desktop.react = [&](const std::string&, std::int32_t) {
      if (gone) rig.desktop.apps.erase(kIntruder);
      else rig.desktop.front = kThird;
    };
    rig.request({kTarget, kIntruder, false});
    rig.run_all();
    EXPECT_EQ(rig.only_reply(), reply(kTarget, false)) << gone;
    EXPECT_EQ(rig.desktop.requests, std::vector<std::string>{"activate 10"}) << gone;
  }
}

}  // namespace
}  // namespace pelorin::focuswatch
