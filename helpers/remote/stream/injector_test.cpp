#include "helpers/remote/stream/injector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/remote/stream/stream_fakes.h"

namespace pelorin::remote::stream {
namespace {

using json::Json;
using testing::RecordingPort;

const Rect kDisplay{100, 50, 801, 601};

struct Rig {
  RecordingPort port;
  Injector injector{port};
  std::vector<std::string> apply(const char* msg) {
    port.events.clear();
    injector.apply(Json::parse(msg), kDisplay);
    return port.events;
  }
};

using Trace = std::vector<std::string>;

TEST(Injector, PointsAreFractionsOfTheDisplayWithinTheXRange) {
  struct Case {
    const char* msg;
    Point want;
  };
  const Case cases[] = {
      {R"({})", {500, 350}},                            // no x, y: the centre
      {R"({"x":0,"y":0})", {100, 50}},                  // the origin
      {R"({"x":1,"y":1})", {900, 650}},                 // one pixel inside the far edges
      {R"({"x":-0.5,"y":2})", {-300, 1250}},            // not clamped to the display
      {R"({"x":1e300,"y":-1e300})", {32767, -32768}},   // but to X's 16-bit coordinates
      {R"({"x":"1","y":null})", {500, 350}},            // wrong types take the default
  };
  for (const auto& c : cases) EXPECT_EQ(point_of(Json::parse(c.msg), kDisplay), c.want) << c.msg;
}

TEST(Injector, ModifierNamesAreExactAndCommandIsControl) {
  struct Case {
    const char* mods;
    std::uint64_t want;
  };
  const Case cases[] = {{R"(["cmd","CMD","alt"])", 0x100000}, {R"(["shift","option","ctrl"])", 0xE0000},
                        {R"("cmd")", 0},                       {R"([1,"shift"])", 0x20000}};
  for (const auto& c : cases) {
    Json mods = Json::parse(c.mods);
    EXPECT_EQ(flags_of(&mods), c.want) << c.mods;
  }
  Rig rig;
  // cmd and ctrl press the one Control key, once, around the event.
  EXPECT_EQ(rig.apply(R"({"t":"move","x":0,"y":0,"mods":["cmd","ctrl","shift"]})"),
            (Trace{"key 59 down", "key 56 down", "move 100,50", "key 56 up", "key 59 up", "flush"}));
}

TEST(Injector, EventTracesOfEachKind) {
  struct Case {
    const char* msg;
    Trace want;
  };
  const Case cases[] = {
      {R"({"t":"move","buttons":3})", {"move 500,350", "flush"}},
      {R"({"t":"button","button":"right","down":true,"x":0,"y":0})", {"move 100,50", "button 3 down", "flush"}},
      {R"({"t":"button","button":"middle","down":true})", {"move 500,350", "button 2 down", "flush"}},
      {R"({"t":"button","button":"other"})", {"move 500,350", "button 1 up", "flush"}},  // no down: a release
      {R"({"t":"key","vk":36,"down":true,"mods":["shift"]})", {"key 56 down", "key 36 down", "key 56 up", "flush"}},
      {R"({"t":"key","vk":36})", {"key 36 up", "flush"}},
      {R"({"t":"combo","vk":8,"mods":["cmd"]})",
       {"key 59 down", "key 8 down", "flush", "pause 20", "key 8 up", "key 59 up", "flush"}},
      {R"({"t":"wheel","dy":80,"dx":-40})",
       {"button 4 down", "button 4 up", "button 4 down", "button 4 up", "button 7 down", "button 7 up", "flush"}},
      {R"({"t":"text","text":""})", {"flush"}},
      // Nothing at all: no kind, an unknown kind, a key without a 16-bit numeric code.
      {R"({"x":0})", {}},
      {R"({"t":"tap"})", {}},
      {R"({"t":"key","vk":"36","down":true})", {}},
      {R"({"t":"combo","vk":65536})", {}},
      {R"({"t":"key","vk":1.5,"down":true})", {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.apply(c.msg), c.want) << c.msg;
  }
}

TEST(Injector, TextIsTypedInChunksThatNeverSplitASurrogatePair) {
  Rig rig;
  std::string forty(40, 'a');
  auto trace = rig.apply((R"({"t":"text","text":")" + forty + R"("})").c_str());
  EXPECT_EQ(trace, (Trace{"type " + std::string(16, 'a'), "type " + std::string(16, 'a'), "type " + std::string(8, 'a'),
                          "flush"}));
  // 15 units, then a character outside the BMP (two units) that would straddle the chunk's end.
  trace = rig.apply(R"({"t":"text","text":"aaaaaaaaaaaaaaa😀b"})");
  EXPECT_EQ(trace, (Trace{"type aaaaaaaaaaaaaaa", "type <128512>b", "flush"}));
}

TEST(Injector, WheelPixelsCarryTheirRestAndHostileValuesAreBounded) {
  Rig rig;
  EXPECT_EQ(rig.apply(R"({"t":"wheel","dy":30})"), (Trace{"flush"}));  // less than a step: kept
  EXPECT_EQ(rig.apply(R"({"t":"wheel","dy":10})"), (Trace{"button 4 down", "button 4 up", "flush"}));
  EXPECT_EQ(rig.apply(R"({"t":"wheel","dy":-45})"), (Trace{"button 5 down", "button 5 up", "flush"}));
  auto trace = rig.apply(R"({"t":"wheel","dy":-1e300})");
  EXPECT_EQ(trace.size(), 2u * kMaxWheelSteps + 1);
  EXPECT_EQ(trace.front(), "button 5 down");
}

TEST(Injector, ACancelStopsTheMessageBetweenItsEventsAndEveryLaterOne) {
  Rig rig;
  rig.port.on_event = [&](const std::string& e) {
    if (e.starts_with("type")) rig.injector.cancel();
  };
  auto trace = rig.apply((R"({"t":"text","text":")" + std::string(48, 'a') + R"("})").c_str());
  EXPECT_EQ(trace, (Trace{"type " + std::string(16, 'a'), "flush"}));
  rig.port.on_event = nullptr;
  EXPECT_EQ(rig.apply(R"({"t":"key","vk":0,"down":true})"), Trace{});
  EXPECT_TRUE(rig.injector.keys_down().empty());

  Rig wheel;
  wheel.port.on_event = [&](const std::string& e) {
    if (e == "button 4 down") wheel.injector.cancel();
  };
  // The press of the step under way keeps its release.
  EXPECT_EQ(wheel.apply(R"({"t":"wheel","dy":400})"), (Trace{"button 4 down", "button 4 up", "flush"}));
}

TEST(Injector, HeldButtonsAndKeysAreReleasedOnce) {
  Rig rig;
  rig.apply(R"({"t":"button","button":"right","down":true})");
  rig.apply(R"({"t":"button","button":"left","down":true})");
  rig.apply(R"({"t":"button","button":"left"})");
  rig.apply(R"({"t":"key","vk":56,"down":true})");
  rig.apply(R"({"t":"key","vk":0,"down":true})");
  rig.apply(R"({"t":"combo","vk":1})");  // a combo holds nothing afterwards
  // A held Shift is not pressed again (nor released) by a message's mods; a move without mods leaves it held.
  EXPECT_EQ(rig.apply(R"({"t":"key","vk":2,"mods":["shift"]})"), (Trace{"key 2 up", "flush"}));
  EXPECT_EQ(rig.apply(R"({"t":"move","x":0,"y":0})"), (Trace{"move 100,50", "flush"}));
  EXPECT_EQ(rig.injector.buttons_down(), (std::set<unsigned>{3}));
  EXPECT_EQ(rig.injector.keys_down(), (std::set<std::uint16_t>{0, 56}));

  rig.port.events.clear();
  rig.injector.release_all();
  EXPECT_EQ(rig.port.events, (Trace{"button 3 up", "key 0 up", "key 56 up", "flush"}));
  rig.port.events.clear();
  rig.injector.release_all();
  EXPECT_EQ(rig.port.events, (Trace{"flush"}));
}

}  // namespace
}  // namespace pelorin::remote::stream
