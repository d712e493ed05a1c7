#include "helpers/speakers/watch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "helpers/common/fake_clock.h"
#include "helpers/speakers/fake_meeting_source.h"
#include "testing/temp_dir.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using testing::FakeMeetingSource;
using namespace std::chrono_literals;

const Json::json_pointer kAliceImage("/apps/0/windows/0/children/1/children/0/children/0");
const Json::json_pointer kBobImage("/apps/0/windows/0/children/1/children/1/children/1");

// The meeting without its share indicator, which only full scans see.
Json meeting_without_share() {
  Json doc = FakeMeetingSource::fixture("meeting.json");
  doc["apps"][0]["windows"][0]["children"].erase(4);
  return doc;
}

struct Rig {
  explicit Rig(Json doc = FakeMeetingSource::fixture("meeting.json"),
               Json rules_doc = FakeMeetingSource::fixture("rules.json"))
      : rules(load_rules(rules_doc)), source(std::move(doc)) {}

  std::vector<Json> events() const {
    std::vector<Json> out;
    std::ifstream in(dir.path() / kEventsName);
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
  Json file(const char* name) const { return *json::parse(*files::read_all(dir.path() / name)); }
  // Ticks every poll interval until `until` after the first tick.
  void ticks_for(helpers::Clock::duration until) {
    auto end = clock.now() + until;
    while (clock.now() <= end) {
      watch.tick();
      clock.advance(400ms);
    }
  }
  Json& doc() { return source.tree->doc; }
  std::int64_t ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(); }

  test_support::TempDir dir;
  Rules rules;
  FakeMeetingSource source;
  helpers::FakeClock clock;
  Speakers s{rules, source, clock};
  Watch watch{s, dir.path(), [this] { return ms(); }};
};

TEST(WatchTest, FirstTickStatusEventAndFileModes) {
  Rig rig;
  ASSERT_TRUE(rig.watch.start(42, true));
  EXPECT_EQ(rig.file(kStatusName), (Json{{"pid", 42}, {"trusted", true}}));
  rig.watch.tick();
  EXPECT_EQ(rig.file(kStatusName),
            (Json{{"pid", 42}, {"trusted", true}, {"nodes", 13}, {"limitHit", false}, {"app", "Meet"}}));
  auto events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"t", rig.ms()},
                             {"app", "Meet"},
                             {"names", {"Alice Example"}},
                             {"share", true},
                             {"view", "gallery"},
                             {"roster", {"Alice Example", "Bob Stone", "Erin Vale"}}}));
  struct stat st{};
  ASSERT_EQ(::stat((rig.dir.path() / kEventsName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((rig.dir.path() / kStatusName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WatchTest, HeartbeatSpeakerChangeAndHotRewalks) {
  Rig rig(meeting_without_share());
  rig.watch.start(1, true);
  rig.ticks_for(5200ms);  // ticks at 0, 400, ..., 5200: full scans at 0 and 3200
  auto events = rig.events();
  ASSERT_EQ(events.size(), 2u);  // the first, then the heartbeat at the first tick after 5 s
  EXPECT_EQ(events[1]["t"].get<std::int64_t>() - events[0]["t"].get<std::int64_t>(), 5200);
  EXPECT_FALSE(events[1].contains("roster"));  // unchanged and not yet 30 s old

  // The speaking marker moves to Bob: the next tick (a hot re-walk) reports him.
  rig.doc()[kAliceImage]["classes"] = "mic";
  rig.doc()[kBobImage]["classes"] = "mic speaking";
  rig.doc()["apps"][0]["windows"][0]["children"][1]["children"][1]["children"].push_back(
      Json{{"role", "AXStaticText"}, {"value", "Participant: Hot Only"}});
  rig.watch.tick();
  events = rig.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["names"], Json({"Bob Stone"}));
  EXPECT_FALSE(events[2].contains("roster"));  // a roster seen in a hot re-walk is never reported

  // The next full scan sees the changed roster and sends it with the next event.
  rig.clock.advance(400ms);
  rig.doc()["apps"][0]["windows"][0]["children"].push_back(Json{{"role", "AXStaticText"}, {"value", "Zed Quinn is speaking"}});
  rig.ticks_for(3000ms);
  events = rig.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3]["names"], Json({"Zed Quinn", "Bob Stone"}));
  EXPECT_EQ(events[3]["view"], "speaker");  // the pattern's view comes first
  EXPECT_EQ(events[3]["roster"], Json({"Alice Example", "Bob Stone", "Hot Only", "Erin Vale"}));
}

TEST(WatchTest, UnchangedRosterIsRepeatedWithAnEventAfterThirtySeconds) {
  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["rescanMs"] = 400;  // every tick a full scan
  Rig rig(meeting_without_share(), rules);
  rig.watch.start(1, true);
  rig.ticks_for(31s);
  int with_roster = 0;
  for (const auto& e : rig.events()) with_roster += e.contains("roster");
  EXPECT_EQ(with_roster, 1);
  rig.ticks_for(4s);  // the heartbeat at 31.2 s comes more than 30 s after the roster
  auto events = rig.events();
  EXPECT_EQ(events.size(), 7u);  // one every 5.2 s
  EXPECT_TRUE(events.back().contains("roster"));
}

TEST(WatchTest, VanishingAppIsReportedForOneScan) {
  Rig rig;
  rig.watch.start(1, true);
  rig.watch.tick();
  // Nobody is shown any more (the chat app's member too).
  rig.doc()["apps"][0]["windows"][0]["children"][1]["children"] = Json::array();
  rig.doc()["apps"].erase(2);
  rig.clock.advance(3s);
  rig.watch.tick();
  auto events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["names"], Json::array());
  EXPECT_EQ(events[1]["view"], "speaker");
  EXPECT_EQ(rig.file(kStatusName)["app"], "Meet");
  rig.clock.advance(3s);
  rig.watch.tick();
  EXPECT_EQ(rig.file(kStatusName)["app"], nullptr);
  rig.ticks_for(12s);
  EXPECT_EQ(rig.events().size(), 2u);
}

TEST(WatchTest, ShapeWrittenOnceWhenNobodySpeaksForAMinute) {
  Rig rig;
  rig.doc()[kAliceImage]["classes"] = "mic";
  rig.watch.start(1, true);
  rig.ticks_for(60s);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / kShapeName));
  rig.ticks_for(4s);
  Json shape = rig.file(kShapeName);
  EXPECT_EQ(shape["app"], "Meet");
  EXPECT_EQ(shape["shape"][6]["s"], Json({"xxxx <name>"}));
  auto at = shape["at"];
  std::filesystem::remove(rig.dir.path() / kShapeName);
  rig.ticks_for(70s);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / kShapeName));

  // A shape file present at the start is never replaced.
  Rig again;
  again.doc()[kAliceImage]["classes"] = "mic";
  { std::ofstream(again.dir.path() / kShapeName) << "{}"; }
  again.watch.start(1, true);
  again.ticks_for(70s);
  EXPECT_EQ(again.file(kShapeName), Json::object());
}

TEST(WatchTest, EventAndShapeTimesAreTheTickStart) {
  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["rescanMs"] = 400;  // every tick a full scan, which lists the windows
  Rig rig(FakeMeetingSource::fixture("meeting.json"), rules);
  rig.doc()[kAliceImage]["classes"] = "mic";  // nobody speaks: the shape file follows after a minute
  rig.source.on_listing = [&rig] { rig.clock.advance(700ms); };  // a slow application
  rig.watch.start(1, true);
  std::vector<std::int64_t> starts;
  while (!std::filesystem::exists(rig.dir.path() / kShapeName) && starts.size() < 200) {
    starts.push_back(rig.ms());
    rig.watch.tick();
    rig.clock.advance(400ms);
  }
  EXPECT_EQ(rig.file(kShapeName)["at"], starts.back());
  auto events = rig.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["t"], starts[0]);
  for (const auto& e : events) EXPECT_TRUE(std::ranges::count(starts, e["t"].get<std::int64_t>())) << e;
}

TEST(WatchTest, LoopEndsOnStopFilesFolderRemovalAndTheTimeLimit) {
  for (const char* marker : {"stop", "speakerwatch.stop"}) {
    Rig rig;
    rig.watch.start(1, true);
    { std::ofstream(rig.dir.path() / marker); }
    rig.watch.run();
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / kEventsName));
  }
  Rig gone;
  gone.watch.start(1, true);
  std::filesystem::remove_all(gone.dir.path());
  gone.watch.run();
  EXPECT_TRUE(gone.clock.sleeps.empty());

  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["pollMs"] = 3600 * 1000;
  Rig hours(FakeMeetingSource::fixture("meeting.json"), rules);
  hours.watch.start(1, true);
  hours.watch.run();
  EXPECT_EQ(hours.clock.slept(), 9h);  // ticks at 0 h to 8 h; more than 8 h ends it
}

}  // namespace
}  // namespace pelorin::speakers
