#include "helpers/speakers/reading.h"

#include <gtest/gtest.h>

#include "helpers/speakers/fake_meeting_source.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using testing::FakeElement;
using testing::FakeMeetingSource;

struct Rig {
  explicit Rig(Json doc, Json rules = FakeMeetingSource::fixture("rules.json"))
      : rules(load_rules(rules)), source(std::move(doc)) {}
  // The windows of the first app, walked with the first rule.
  Seen walk_first(std::int64_t budget = 2500, bool histogram = false) {
    Seen seen;
    walk(rules, *source.windows_of(source.running_apps()[0].pid), rules.apps[0], budget, seen, histogram);
    return seen;
  }
  Rules rules;
  FakeMeetingSource source;
};

Json one_window(Json children, Json window = Json{{"role", "AXWindow"}, {"title", "meeting"}}) {
  window["children"] = std::move(children);
  return Json{{"apps", {{{"bundle", "org.example.meet"}, {"pid", 1}, {"windows", {window}}}}}};
}

std::vector<std::string> hot_paths(const Seen& seen) {
  std::vector<std::string> out;
  for (const auto& e : seen.hot) out.push_back(static_cast<FakeElement&>(*e).path());
  return out;
}

TEST(ClaimTest, FirstRuleWinsAndAppsWithoutIdentityAreSkipped) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  auto claimed = call_apps(rig.source, rig.rules);
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_EQ(claimed[0].app.pid, 10);
  EXPECT_EQ(claimed[0].rule->name, "Meet");  // also matched by the second rule
  EXPECT_EQ(claimed[1].rule->name, "Other");
  auto list = windows(rig.source, claimed[0]);
  ASSERT_EQ(list.size(), 1u);  // "Settings" is not a meeting window
  EXPECT_EQ(list[0].title, "Team meeting");
}

TEST(WalkTest, MeetingWindow) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  Seen seen = rig.walk_first(2500, true);
  // Alice's tile marks her through the inherited name, Bob's tile has no marker;
  // the menu bar (a skipped role) and the chat line (skipped text) add nobody.
  EXPECT_EQ(seen.names, (std::vector<std::string>{"Alice Example"}));
  EXPECT_EQ(seen.views, (std::vector<std::string>{"gallery"}));
  EXPECT_EQ(seen.roster, (std::vector<std::string>{"Alice Example", "Bob Stone"}));
  EXPECT_TRUE(seen.share);
  EXPECT_EQ(seen.nodes, 12);  // both windows; the menu item below the menu bar is never read
  EXPECT_FALSE(seen.limit_hit);
  EXPECT_EQ(seen.roles["AXMenuBar"], 1);
  EXPECT_EQ(seen.roles.count("AXMenuItem"), 0u);
  EXPECT_EQ(hot_paths(seen), (std::vector<std::string>{"/apps/0/windows/0/children/1",
                                                       "/apps/0/windows/0/children/1/children/0",
                                                       "/apps/0/windows/0/children/1/children/1"}));
}

TEST(WalkTest, BudgetAndRoots) {
  Rig rig(FakeMeetingSource::fixture("meeting.json"));
  Seen none = rig.walk_first(0);
  EXPECT_TRUE(none.limit_hit);
  EXPECT_EQ(none.nodes, 0);
  EXPECT_EQ(rig.source.tree->reads, 0);

  Seen three = rig.walk_first(3);
  EXPECT_EQ(three.nodes, 3);
  EXPECT_TRUE(three.limit_hit);

  Seen empty;
  walk(rig.rules, {}, rig.rules.apps[0], 0, empty);
  EXPECT_FALSE(empty.limit_hit);
  EXPECT_EQ(empty.nodes, 0);
}

TEST(WalkTest, AnEndlessTreeIsQueuedNoFurtherThanTheBudgetReads) {
  // Every element lists 500 children, each the element itself.
  Rig rig(one_window(Json::array(), Json{{"role", "AXWindow"}, {"title", "meeting"}, {"endless", 500}}));
  Seen seen = rig.walk_first(100);
  EXPECT_EQ(seen.nodes, 100);
  EXPECT_TRUE(seen.limit_hit);
  // In memory at once: the queue and the children of the element being read.
  EXPECT_LE(rig.source.tree->most_live, 100 + 500 + 1);
}

TEST(WalkTest, SkipRulesContainersAndStrings) {
  auto padded = [](std::string s, std::size_t chars) { return s + std::string(chars - s.size(), ' '); };
  Rig rig(one_window(
              {{{"role", "AXGroup"}, {"desc", "secret a | b"}, {"children", {{{"role", "AXStaticText"}, {"value", "Participant: Kid Lee"}}}}},
               {{"role", "AXWebArea"}, {"title", "secret Participant: Web Area"},
                {"children", {{{"role", "AXStaticText"}, {"value", "Participant: Below Web"}}}}},
               {{"role", "AXStaticText"}, {"value", "secret Participant: Gone Person"}},
               {{"role", "AXStaticText"}, {"value", padded("Participant: Long Value", 201)}},
               {{"role", "AXStaticText"}, {"value", padded("Participant: Kept Value", 200)}},
               {{"role", "AXButton"}, {"value", "Participant: Button Value"}},
               {{"role", "AXGroup"}, {"unreadable", true}, {"children", {{{"role", "AXStaticText"}, {"value", "Participant: Lost"}}}}}},
              Json{{"role", "AXWindow"}, {"title", "secret meeting"}}),
          Json{{"apps", {{{"bundles", {"."}}, {"roster", {{{"re", "Participant: (\\w+ \\w+)"}}}}}}}, {"skip", "secret"}});
  Seen seen = rig.walk_first();
  // " | " keeps an element the skip text matches; containers are never removed
  // but their strings still count; a static value over 200 characters and a
  // button's value are not read.
  EXPECT_EQ(seen.roster, (std::vector<std::string>{"Web Area", "Kept Value", "Kid Lee", "Below Web"}));
  EXPECT_EQ(seen.nodes, 9);  // the unreadable group is not counted, nothing below it read
}

TEST(WalkTest, SpeakingTiles) {
  struct Case {
    const char* name;
    Json children;
    std::vector<std::string> names;
  };
  const Json speaking = {{"role", "AXImage"}, {"classes", "ring speaking"}};
  Json deep_tile = {{"role", "AXGroup"}, {"children", {speaking, {{"role", "AXGroup"}, {"children", {{{"role", "AXStaticText"}, {"value", "Participant: Deep Name"}}}}}}}};
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back({{"role", "AXGroup"}});
  many.push_back({{"role", "AXStaticText"}, {"value", "Participant: Too Far"}});
  const Case cases[] = {
      {"name searched below the marker's parent", {deep_tile}, {"Deep Name"}},
      {"the search takes the first 20 children only", {{{"role", "AXGroup"}, {"children", [&] { Json c = many; c.push_back(speaking); return c; }()}}}, {}},
      {"the name of an enclosing tile", {{{"role", "AXGroup"}, {"desc", "Participant: Tile Name"}, {"children", {speaking}}}}, {"Tile Name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(one_window(c.children));
    Seen seen = rig.walk_first();
    EXPECT_EQ(seen.names, c.names);
    EXPECT_EQ(seen.views, std::vector<std::string>(c.names.size(), "gallery"));
  }

  // A root with the speaking class is hot itself; its tile has neither parent nor name.
  Rig root(Json{{"apps", {{{"bundle", "org.example.meet"}, {"pid", 1}, {"windows", {{{"role", "AXWindow"}, {"title", "meeting"}, {"classes", "speaking"}}}}}}}});
  Seen seen = root.walk_first();
  EXPECT_EQ(hot_paths(seen), std::vector<std::string>{"/apps/0/windows/0"});
  EXPECT_TRUE(seen.names.empty());
}

TEST(WalkTest, SeveralSpeakingPatternsOnOneString) {
  Rig rig(one_window({{{"role", "AXStaticText"}, {"value", "Ann Lee is speaking"}}}),
          Json{{"apps", {{{"bundles", {"."}}, {"speaking", {{{"re", "^(\\w+) "}}, {{"re", "^(.+) is speaking"}, {"view", "speaker"}}}}}}}});
  Seen seen = rig.walk_first();
  EXPECT_EQ(seen.names, (std::vector<std::string>{"Ann", "Ann Lee"}));
  EXPECT_EQ(seen.views, (std::vector<std::string>{"speaker"}));
}

TEST(WebSwitchesTest, AskedOnceAndOnlyThoseOffBeforeArePutBack) {
  FakeMeetingSource source(Json::object());
  source.switches[2] = true;
  WebSwitches switches;
  switches.ask(source, 1);
  switches.ask(source, 1);
  switches.ask(source, 2);
  switches.put_back(source);
  EXPECT_EQ(source.switch_log, (std::vector<std::string>{"1 manual", "1 on", "2 manual", "2 on", "1 off"}));
  EXPECT_TRUE(source.switches[2]);
}

}  // namespace
}  // namespace pelorin::speakers
