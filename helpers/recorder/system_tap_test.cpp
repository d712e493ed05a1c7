#include "helpers/recorder/system_tap.h"

#include <gtest/gtest.h>

#include "helpers/recorder/chunker.h"
#include "helpers/recorder/tap_doubles.h"

using namespace pelorin::recorder;
using namespace pelorin::recorder::testing;
using pelorin::json::Json;

namespace {

struct Rig {
  double now = 0;
  double mic_loud_at = -1000;
  FakeTapBackend backend;
  ManualQueue control{now};
  ManualQueue work{now};
  Chunker sys{"sys", nullptr, [] { return std::int64_t(0); }, [this] { return now; }};
  std::vector<std::string> states;
  std::optional<double> stale;
  std::unique_ptr<SystemTap> tap;

  explicit Rig(std::optional<double> simulate_stale = std::nullopt) {
    tap = std::make_unique<SystemTap>(SystemTap::Deps{
        .backend = backend,
        .control = control,
        .work = work,
        .sys = sys,
        .uptime = [this] { return now; },
        .ms_now = [this] { return static_cast<std::int64_t>(now * 1000); },
        .mic_loud_at = [this] { return mic_loud_at; },
        .set_state = [this](const std::string& s) { states.push_back(s); },
        .simulate_stale = simulate_stale});
  }
  // Advances the clock in 0.5 s IO cycles up to `until`, checking every whole second as the tick does.
  void run(double until, bool sound) {
    while (now + 0.5 <= until + 1e-9) {
      now += 0.5;
      backend.deliver(sound);
      work.run_due();
      control.run_due();
      if (std::fmod(now, 1.0) == 0) tap->check(mic_loud_at);
    }
  }
  Json events() { return tap->report()["systemEvents"]; }
};

}  // namespace

TEST(SystemTap, AFailedFirstStartGivesItsSentenceAndIsNeverRetried) {
  struct Case {
    std::optional<TapFailure> failure;
    bool no_route;
    bool not_float;
    const char* sentence;
  } cases[] = {
      {std::nullopt, true, false, "No sound output was found"},
      {TapFailure{TapFailure::refused, 5}, false, false,
       "The system would not allow the computer\u2019s sound to be recorded (error 5)"},
      {TapFailure{TapFailure::open, 7}, false, false, "The computer\u2019s sound could not be opened (error 7)"},
      {TapFailure{TapFailure::read, -2}, false, false, "The computer\u2019s sound could not be read (error -2)"},
      {TapFailure{TapFailure::start, 9}, false, false, "The computer\u2019s sound could not be started (error 9)"},
      {std::nullopt, false, true, "The computer\u2019s sound format could not be read"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.no_route) rig.backend.route.reset();
    rig.backend.fail_open = c.failure;
    rig.backend.format.is_float = !c.not_float;
    EXPECT_EQ(rig.tap->start(), c.sentence);
    EXPECT_FALSE(rig.tap->is_on());
    int opens = rig.backend.opens;
    rig.now = 100;
    rig.tap->check(-1000);
    EXPECT_EQ(rig.backend.opens, opens) << c.sentence;
  }
}

TEST(SystemTap, ARouteChangeReopensOnceAfterTheDebounce) {
  Rig rig;
  ASSERT_EQ(rig.tap->start(), "on");
  rig.run(2, true);
  TapCallbacks first = rig.backend.callbacks;
  rig.backend.route->uid = "alsa_output.usb-headset";
  rig.backend.route->kind = "usb";
  // Three notices in a row give one check, 0.4 s after the first.
  for (int i = 0; i < 3; ++i) rig.backend.callbacks.changed();
  rig.control.run_due();
  EXPECT_EQ(rig.backend.opens, 1);
  rig.now += 0.4;
  rig.control.run_due();
  EXPECT_EQ(rig.backend.opens, 2);
  Json events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"ms", 2400},
                             {"reason", "output-device"},
                             {"ok", true},
                             {"from", {{"kind", "builtin"}, {"rate", 48000}, {"id", "c2a95170"}}},
                             {"to", {{"kind", "usb"}, {"rate", 48000}, {"id", "219d7bc3"}}},
                             {"tap", "48000/2/1819304813/32"},
                             {"n", 1}}));
  EXPECT_EQ(rig.states, std::vector<std::string>{"on"});
  // A notice of the closed capture is ignored.
  first.changed();
  rig.control.run_due();
  EXPECT_EQ(rig.control.pending(), 0u);
  rig.backend.route->device = 4;
  rig.tap->check(-1000);
  EXPECT_EQ(rig.backend.opens, 3);
  EXPECT_EQ(rig.events()[1]["reason"], "output-reappeared");
}

TEST(SystemTap, HealthChecksNameTheirReason) {
  struct Case {
    const char* reason;
    void (*break_it)(Rig&);
  } cases[] = {
      {"no-output", [](Rig& r) { r.backend.route.reset(); }},
      {"output-gone", [](Rig& r) { r.backend.route->alive = false; }},
      {"sample-rate", [](Rig& r) { r.backend.route->rate = 44100; }},
      {"tap-format", [](Rig& r) { r.backend.format.channels = 1; }},
      {"aggregate-gone", [](Rig& r) { r.backend.alive = false; }},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.tap->start(), "on");
    rig.run(2, true);
    c.break_it(rig);
    rig.tap->check(-1000);
    ASSERT_EQ(rig.events().size(), 1u) << c.reason;
    EXPECT_EQ(rig.events()[0]["reason"], c.reason);
  }
  // No IO cycle for more than 3 s: stalled.
  Rig rig;
  ASSERT_EQ(rig.tap->start(), "on");
  rig.now = 3;
  rig.tap->check(-1000);
  EXPECT_TRUE(rig.events().empty());
  rig.now = 3.1;
  rig.tap->check(-1000);
  EXPECT_EQ(rig.events()[0]["reason"], "stalled");
}

TEST(SystemTap, FailedReopensAreRetriedSoonThenSlowlyAndLoggedThrice) {
  Rig rig;
  ASSERT_EQ(rig.tap->start(), "on");
  rig.backend.fail_open = TapFailure{TapFailure::open, 3};
  std::vector<double> tries;
  for (double t = 0; t <= 52; t += 0.5) {
    rig.now = t;
    int before = rig.backend.opens;
    rig.tap->check(-1000);  // no audio arrives: the first check after 3 s finds it stalled
    if (rig.backend.opens != before) tries.push_back(t);
  }
  // Stalled at 3.5, nine retries 2 s apart... the tenth failure waits 10 s.
  std::vector<double> expected{3.5, 5.5, 7.5, 9.5, 11.5, 13.5, 15.5, 17.5, 19.5, 21.5, 31.5, 41.5, 51.5};
  EXPECT_EQ(tries, expected);
  Json report = rig.tap->report();
  EXPECT_EQ(report["systemReopens"], 13);
  Json events = report["systemEvents"];
  ASSERT_EQ(events.size(), 3u);  // "stalled" and the first two failed retries (retries 2 and 3)
  EXPECT_EQ(events[0]["reason"], "stalled");
  EXPECT_EQ(events[0]["error"], "The computer\u2019s sound could not be opened (error 3)");
  EXPECT_FALSE(events[0].contains("to"));
  EXPECT_EQ(events[2]["n"], 3);
  rig.backend.fail_open.reset();
  rig.now = 61.5;
  rig.tap->check(-1000);
  EXPECT_TRUE(rig.tap->is_on());
  EXPECT_EQ(rig.events().back()["n"], 14);
  EXPECT_EQ(rig.events().back()["ok"], true);
  EXPECT_EQ(rig.states.back(), "on");
}

TEST(SystemTap, SilenceWhileOthersPlayReopensWithDoublingThresholds) {
  Rig rig;
  rig.backend.other = OtherAudio{.output = true, .input = false};
  ASSERT_EQ(rig.tap->start(), "on");
  rig.run(60, false);
  Json events = rig.events();
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::int64_t> at, quiet;
  for (const auto& e : events) {
    EXPECT_EQ(e["reason"], "silent");
    at.push_back(e["ms"]);
    quiet.push_back(e["quietMs"]);
  }
  EXPECT_EQ(at, (std::vector<std::int64_t>{8000, 24000, 56000}));
  EXPECT_EQ(quiet, (std::vector<std::int64_t>{8000, 16000, 32000}));
  // Sound resets the doubling: the next silence waits 8 s again.
  rig.run(61, true);
  rig.run(69, false);
  ASSERT_EQ(rig.events().size(), 4u);
  EXPECT_EQ(rig.events()[3]["ms"], 69000);
}

TEST(SystemTap, SilenceIsSuspiciousOnlyWhenSoundShouldBeThere) {
  struct Case {
    const char* name;
    std::optional<OtherAudio> other;
    double mic_loud_at;
    bool reopens;
  } cases[] = {
      {"nobody plays, nobody spoke", OtherAudio{}, -1000, false},
      {"others only record", OtherAudio{false, true}, -1000, false},
      {"the user spoke, others record", OtherAudio{false, true}, 5, true},
      {"the user spoke, nobody records", OtherAudio{}, 5, false},
      {"the user spoke, others unknown", std::nullopt, 5, true},
      {"the user spoke long ago", OtherAudio{false, true}, -20, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.backend.other = c.other;
    rig.mic_loud_at = c.mic_loud_at;
    ASSERT_EQ(rig.tap->start(), "on");
    rig.run(9, false);
    EXPECT_EQ(rig.events().size(), c.reopens ? 1u : 0u) << c.name;
  }
}

TEST(SystemTap, AnOverloadShortensTheSilenceThreshold) {
  Rig rig;
  rig.backend.other = OtherAudio{.output = true, .input = false};
  ASSERT_EQ(rig.tap->start(), "on");
  rig.run(10, true);
  rig.backend.callbacks.overload();
  rig.run(14, false);
  Json events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ms"], 13000);  // 3 s after the last sound at 10 s
  EXPECT_EQ(rig.tap->report()["systemOverloads"], 1);
}

TEST(SystemTap, SimulatedStalenessSilencesOnlyTheFirstOpen) {
  Rig rig(30.0);
  rig.backend.other = OtherAudio{.output = true, .input = false};
  ASSERT_EQ(rig.tap->start(), "on");
  rig.run(80, true);
  Json events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "silent");
  EXPECT_GE(events[0]["quietMs"].get<int>(), 8000);
}

TEST(SystemTap, KeepsTheNewestTwentyEvents) {
  Rig rig;
  ASSERT_EQ(rig.tap->start(), "on");
  for (int i = 0; i < 25; ++i) {
    rig.backend.route->device = 100 + i;
    rig.tap->check(-1000);
  }
  Json events = rig.events();
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(events.front()["n"], 6);
  EXPECT_EQ(events.back()["n"], 25);
}

TEST(SystemTap, CapturedAudioReachesTheChunkerOnTheWorkQueue) {
  Rig rig;
  ASSERT_EQ(rig.tap->start(), "on");
  for (int i = 0; i < 20; ++i) rig.backend.deliver(true);  // 0.2 s: more than the resampler holds back
  EXPECT_FALSE(rig.sys.heard());
  rig.work.run_due();
  EXPECT_TRUE(rig.sys.heard());
}
