#include "helpers/speakers/scan.h"

#include <gtest/gtest.h>

#include "helpers/speakers/fake_meeting_source.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using testing::FakeMeetingSource;
using namespace std::chrono_literals;

using Rig = testing::SpeakersRig;

Json app(const char* bundle, int pid, Json windows) {
  return Json{{"bundle", bundle}, {"pid", pid}, {"windows", std::move(windows)}};
}
Json window(const char* title, Json children = Json::array()) {
  return Json{{"role", "AXWindow"}, {"title", title}, {"children", std::move(children)}};
}
Json text(const std::string& value) { return Json{{"role", "AXStaticText"}, {"value", value}}; }

TEST(LookTest, MeetingFixture) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  ScanResult r = look(rig.s);
  EXPECT_EQ(r.app, "Meet");  // the earlier claimed app; the second adds its names too
  EXPECT_EQ(r.seen.names, (std::vector<std::string>{"Alice Example"}));
  EXPECT_EQ(r.seen.roster, (std::vector<std::string>{"Alice Example", "Bob Stone", "Erin Vale"}));
  EXPECT_EQ(r.seen.nodes, 11 + 2);
  EXPECT_TRUE(r.seen.share);
  EXPECT_EQ(rig.s.looks, 1);
}

TEST(LookTest, TitlesComeFirstAndAnAppWithoutNamesIsNotReported) {
  Rig rig(Json{{"apps",
                {app("org.example.meet", 1,
                     {window("Speaking: Ann Lee - meeting", {text("Participant: Bo Ray")}),
                      window("Dana is presenting - meeting")}),
                 app("org.example.chat", 2, {window("Lobby", {text("nobody")})})}}});
  ScanResult r = look(rig.s);
  EXPECT_EQ(r.seen.names, (std::vector<std::string>{"Ann Lee"}));
  EXPECT_EQ(r.seen.views, (std::vector<std::string>{"title"}));  // a title pattern without a view
  EXPECT_TRUE(r.seen.share);  // from a title alone
  EXPECT_EQ(r.app, "Meet");

  Rig quiet(Json{{"apps", {app("org.example.chat", 2, {window("Lobby", {text("x is presenting"), text("nobody")})})}}});
  ScanResult q = look(quiet.s);
  EXPECT_FALSE(q.app);
  EXPECT_EQ(q.seen.nodes, 3);
}

TEST(LookTest, QuietWindowsAreWalkedEveryFifthScan) {
  Rig rig(Json{{"apps", {app("org.example.meet", 1, {window("meeting", {text("nothing yet")})})}}});
  std::vector<std::int64_t> nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(look(rig.s).seen.nodes);
  // Three walks found nothing: the fourth scan skips the window, the fifth walks it.
  EXPECT_EQ(nodes, (std::vector<std::int64_t>{2, 2, 2, 0, 2}));
  EXPECT_EQ(rig.s.quiet_windows["1|meeting"], 4);

  rig.source.tree->doc["apps"][0]["windows"][0]["children"][0]["value"] = "Participant: Ann Lee";
  EXPECT_EQ(look(rig.s).seen.nodes, 0);  // sixth scan: still quiet
  for (int i = 7; i <= 10; ++i) look(rig.s);
  EXPECT_EQ(rig.s.quiet_windows["1|meeting"], 0);  // the tenth scan walked it and found a name
  EXPECT_EQ(look(rig.s).seen.roster, std::vector<std::string>{"Ann Lee"});

  // A histogram scan walks quiet windows too.
  rig.source.tree->doc["apps"][0]["windows"][0]["children"][0]["value"] = "x";
  for (int i = 12; i <= 15; ++i) look(rig.s);
  EXPECT_EQ(rig.s.quiet_windows["1|meeting"], 4);
  EXPECT_EQ(look(rig.s, true).seen.nodes, 2);
}

TEST(LookTest, MoreThanFiftyWindowKeysStartAfresh) {
  Json windows = Json::array();
  for (int i = 0; i < 51; ++i) windows.push_back(window(("meeting " + std::to_string(i)).c_str()));
  Rig rig(Json{{"apps", {app("org.example.meet", 1, windows)}}});
  look(rig.s);
  EXPECT_TRUE(rig.s.quiet_windows.empty());
}

TEST(LookTest, WebContentIsAskedForOnceWithPausesWhileNoWindowShows) {
  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["apps"][0]["webContent"] = true;
  Json a = app("org.example.meet", 1, {window("meeting", {text("Participant: Ann Lee")})});
  a["windowsAfter"] = 2;
  Rig rig(Json{{"apps", {a}}}, rules);
  EXPECT_EQ(look(rig.s).app, "Meet");
  EXPECT_EQ(rig.clock.sleeps, (std::vector<helpers::Clock::duration>{750ms, 750ms, 750ms}));
  look(rig.s);
  EXPECT_EQ(rig.clock.sleeps.size(), 3u);
  EXPECT_EQ(rig.source.switch_log, (std::vector<std::string>{"1 manual", "1 on"}));
}

}  // namespace
}  // namespace pelorin::speakers
