/*
 * Tests the probe and shape reports against the fake meeting source. It covers the probe entry
 * built from the meeting fixture, the cap and order of the roles list under the doubled per-window
 * budget, and the retries for an application without windows. It also covers the masked outline
 * and how the outline's limit bounds both its size and the elements queued.
 */
#include "helpers/speakers/reports.h"

#include <gtest/gtest.h>

#include "helpers/speakers/fake_meeting_source.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using testing::FakeMeetingSource;
using namespace std::chrono_literals;

using Rig = testing::SpeakersRig;

TEST(ProbeTest, MeetingFixture) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  Json r = probe_report(rig.s, false);
  ASSERT_EQ(r["apps"].size(), 2u);
  const Json& meet = r["apps"][0];
  EXPECT_EQ(meet["app"], "Meet");
  EXPECT_EQ(meet["bundle"], "org.example.meet");
  EXPECT_EQ(meet["windows"], 1);
  EXPECT_EQ(meet["nodes"], 11);
  EXPECT_EQ(meet["speaking"], Json({"Alice Example"}));
  EXPECT_EQ(meet["views"], Json({"gallery"}));
  EXPECT_EQ(meet["roster"], Json({"Alice Example", "Bob Stone"}));
  EXPECT_EQ(meet["share"], true);
  EXPECT_EQ(meet["limitHit"], false);
  EXPECT_EQ(meet["roles"][0]["count"], 3);  // groups and static texts
  EXPECT_EQ(meet["roles"].size(), 6u);
  EXPECT_EQ(r["trusted"], true);
}

TEST(ProbeTest, RolesAtMostTwentyLargestFirstAndTwiceTheBudget) {
  Json kids = Json::array();
  // Role n appears n mod 4 + 1 times, so 25 roles with counts from 1 to 4 give more than twenty
  // entries, with ties among them.
  for (int role = 0; role < 25; ++role) {
    for (int n = 0; n <= role % 4; ++n) kids.push_back(Json{{"role", "AXRole" + std::to_string(role)}});
  }
  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["maxNodes"] = 30;
  Rig rig(Json{{"apps", {{{"bundle", "org.example.meet"}, {"pid", 1},
                          {"windows", {{{"role", "AXWindow"}, {"title", "meeting"}, {"children", kids}}}}}}}},
          rules);
  Json entry = probe_report(rig.s, false)["apps"][0];
  // maxNodes 30, doubled by the probe, gives a budget of 60, which is reached before all the
  // children are read.
  EXPECT_EQ(entry["nodes"], 60);
  EXPECT_EQ(entry["limitHit"], true);
  ASSERT_EQ(entry["roles"].size(), 20u);
  for (std::size_t i = 1; i < 20; ++i) EXPECT_GE(entry["roles"][i - 1]["count"], entry["roles"][i]["count"]);
}

TEST(ProbeTest, AppWithoutWindowsAfterThreeRetries) {
  Rig rig(Json{{"apps", {{{"bundle", "org.example.meet"}, {"pid", 1}, {"windows", Json::array()}}}}});
  Json r = probe_report(rig.s, false);
  EXPECT_EQ(r["apps"][0], (Json{{"app", "Meet"}, {"bundle", "org.example.meet"}, {"windows", 0}}));
  EXPECT_EQ(rig.clock.slept(), 3s);
}

TEST(ShapeTest, MeetingFixture) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  Json r = probe_report(rig.s, true);
  // With the shape asked for, the apps list is left out.
  EXPECT_EQ(r.size(), 2u);  // "shape" and "trusted" only
  const Json& outline = r["shape"];
  ASSERT_EQ(outline.size(), 13u);
  // The window title's words become x's, at most four per word, so a seven-letter word also gives
  // xxxx.
  EXPECT_EQ(outline[0], (Json{{"app", "Meet"}, {"d", 0}, {"role", "AXWindow"}, {"kids", 5}, {"s", {"xxxx xxxx"}}}));
  // A skipped role and a skipped text are listed without texts or anything below.
  EXPECT_EQ(outline[1], (Json{{"app", "Meet"}, {"d", 1}, {"role", "AXMenuBar"}, {"kids", 1}}));
  EXPECT_EQ(outline[3], (Json{{"app", "Meet"}, {"d", 1}, {"role", "AXStaticText"}, {"kids", 0}}));
  EXPECT_EQ(outline[2]["s"], Json({"participants"}));  // a kept word
  EXPECT_EQ(outline[6], (Json{{"app", "Meet"}, {"d", 2}, {"role", "AXGroup"}, {"kids", 1}, {"cls", {"tile"}},
                              {"s", {"xxxx <name>"}}}));
  EXPECT_EQ(outline[9]["s"], Json({"xxxx <name>"}));
  EXPECT_EQ(outline[12], (Json{{"app", "Other"}, {"d", 1}, {"role", "AXStaticText"}, {"kids", 0}, {"s", {"xxxx <name>"}}}));
}

TEST(ShapeTest, LimitReachedInsideAWindow) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  // An empty roster means no name markers. A limit of 4 stops the outline inside the first
  // application's window, so the second application adds nothing.
  Json outline = shape(rig.s, {}, 4);
  ASSERT_EQ(outline.size(), 4u);
  for (const auto& n : outline) EXPECT_EQ(n["app"], "Meet");
}

TEST(ShapeTest, AnEndlessTreeIsQueuedNoFurtherThanTheOutlineTakes) {
  // Every element lists 500 children, each the element itself.
  Rig rig(Json{{"apps",
                {{{"bundle", "org.example.meet"},
                  {"pid", 1},
                  {"windows", {{{"role", "AXWindow"}, {"title", "meeting"}, {"endless", 500}}}}}}}});
  Json outline = shape(rig.s, {}, 100);
  // Children are queued only while the outline plus the queue stay under 100, so the queue never
  // grows past the limit however many children each element lists.
  EXPECT_EQ(outline.size(), 100u);
  // In memory at once: the queue and the children of the element being read.
  EXPECT_LE(rig.source.tree->most_live, 100 + 500 + 1);
}

}  // namespace
}  // namespace pelorin::speakers
