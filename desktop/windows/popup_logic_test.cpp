/*
 * Drives the half popup and status window logic against hosts that only record their calls in a
 * log, with no real windows. Each test calls the logic, then checks `take()`, which empties the
 * log, so each expectation covers only the calls since the previous one. FakeHalf reuses
 * `reload_covered` from the server follower to decide reloads, and FakeStatus reports a fixed
 * window position and scale so hover points can be worked out by hand.
 */
#include "desktop/windows/popup_logic.h"

#include <gtest/gtest.h>

#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {
namespace {

TEST(HalfPopup, RequestsAndPlacement) {
  // A half request shows only when `show` is the boolean true; the string "true" does not. `gen`
  // counts only as a non-negative integer, so -3, 2.5 and even 5.0 all give 0. The largest 64-bit
  // value is kept as is, and a non-object gives the defaults.
  struct Case {
    const char* half;
    bool show;
    std::uint64_t gen;
  } cases[] = {
      {R"({"show":true})", true, 0},
      {R"({"show":true,"gen":-3})", true, 0},
      {R"({"show":true,"gen":2.5})", true, 0},
      {R"({"show":true,"gen":5.0})", true, 0},
      {R"({"show":"true","gen":7})", false, 7},
      {R"({"show":true,"gen":18446744073709551615})", true, 18446744073709551615u},
      {R"([true,7])", false, 0},
  };
  for (const auto& c : cases) {
    Json half = Json::parse(c.half);
    HalfRequest r = parse_half_request(&half);
    EXPECT_EQ(r.show, c.show) << c.half;
    EXPECT_EQ(r.gen, c.gen) << c.half;
  }
  EXPECT_FALSE(parse_half_request(nullptr).show);
  // Work area at y 25, 1441 wide and 875 high: the left half takes the rounded-up 721, so the
  // popup starts at x 721 and is 720 wide. A 1280-wide area at x 1920 gives x 2560 and width 640.
  EXPECT_EQ(half_placement({0, 0, 1441, 900, 0, 25, 1441, 875}), (Rect{721, 25, 720, 875}));
  EXPECT_EQ(half_placement({1920, 0, 1280, 1024, 1920, 0, 1280, 1024}), (Rect{2560, 0, 640, 1024}));
}

class FakeHalf : public HalfHost {
 public:
  bool half_exists() override { return exists; }
  void build_half() override {
    exists = true;
    log.push_back("build");
  }
  std::optional<MonitorRect> active_monitor() override { return monitor; }
  // Only the x position is logged, cut to an integer, which is enough to tell the two monitors
  // apart.
  void place(const Rect& r) override { log.push_back("place " + std::to_string(int(r.x))); }
  void order_front() override { log.push_back("front"); }
  void hide() override { log.push_back("hide"); }
  // Loads the page as the real host does, unless the follower's return
  // covers it; the main thread runs the load a moment after the poll asked.
  void reload_page(std::chrono::steady_clock::time_point since) override {
    // A load is skipped only when the follower asked for this same URL after `since`. Loads made
    // here are marked as not the follower's, so they never cover a later reload.
    if (reload_covered(page, since, kPage, false)) return;
    page = PageLoad{now + std::chrono::milliseconds(5), kPage, false};
    log.push_back("loaded (since " + std::to_string(since.time_since_epoch() / std::chrono::seconds(1)) + ")");
  }
  void post_closed() override { log.push_back("closed"); }
  bool exists = false;
  static constexpr const char* kPage = "http://127.0.0.1:4580/?app=1&pop=half";
  std::optional<PageLoad> page;  // the last load asked in the window
  std::chrono::steady_clock::time_point now;
  // With a 1440-wide work area at x 0, the popup's x is 720.
  std::optional<MonitorRect> monitor = MonitorRect{0, 0, 1440, 900, 0, 25, 1440, 875};
  std::vector<std::string> log;
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(HalfPopup, GenerationsDismissalAndReload) {
  FakeHalf host;
  HalfPopup popup(host);
  popup.show_half_popup(false, 7);
  EXPECT_EQ(host.take(), Log{}) << "no window and show false: nothing";
  // With no window yet, the first request only builds it. Placing and showing wait for the next
  // request.
  popup.show_half_popup(true, 7);
  EXPECT_EQ(host.take(), Log{"build"}) << "the first request only builds it hidden";
  popup.show_half_popup(true, 7);
  EXPECT_EQ(host.take(), (Log{"place 720", "front"}));
  host.monitor = MonitorRect{1440, 0, 1000, 900, 1440, 0, 1000, 900};
  popup.show_half_popup(true, 7);
  EXPECT_EQ(host.take(), Log{}) << "already up for this gen: not moved even though the monitor changed";
  // Closing the popup dismisses gen 7, so the repeated request for 7 on the next line is ignored.
  popup.on_close_requested();
  EXPECT_EQ(host.take(), (Log{"hide", "closed"}));
  popup.show_half_popup(true, 7);
  EXPECT_EQ(host.take(), Log{}) << "dismissed";
  // On the second monitor, 1000 wide at x 1440, the middle rounds up to 500, so x is 1940.
  popup.show_half_popup(true, 8);
  EXPECT_EQ(host.take(), (Log{"place 1940", "front"}));
  popup.show_half_popup(true, 9);
  EXPECT_EQ(host.take(), (Log{"place 1940", "front"})) << "another gen places it again";
  popup.show_half_popup(false, 9);
  popup.show_half_popup(false, 9);
  EXPECT_EQ(host.take(), Log{"hide"}) << "hidden once";
  host.monitor.reset();
  popup.show_half_popup(true, 9);
  EXPECT_EQ(host.take(), Log{"front"}) << "no monitor: keeps its size and position";

  FakeHalf fresh;
  fresh.exists = true;
  HalfPopup max_gen(fresh);
  // `kNone` is the initial dismissed gen, so a request carrying it is never shown.
  max_gen.show_half_popup(true, HalfPopup::kNone);
  EXPECT_EQ(fresh.take(), Log{}) << "the largest gen counts as dismissed from the start";

  // Moves the host's clock to the given second and runs the poller's check. The previous check's
  // time becomes the `since` in any reload.
  auto at = [&host, &popup](int seconds) {
    host.now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds);
    popup.stale_page_check(host.now);
  };
  at(0);
  at(6);
  // From 0 s to 6 s is exactly 6 s, which is not more than 6 s, so nothing reloads.
  EXPECT_EQ(host.take(), Log{}) << "6 s is no gap";
  at(13);
  at(20);
  EXPECT_EQ(host.take(), (Log{"loaded (since 6)", "loaded (since 13)"})) << "gaps back to back: a load at each";
  // The follower loaded the same page at 21 s. The next gap starts at 20 s, and 21 s is later, so
  // that load covers the reload.
  host.page = PageLoad{host.now + std::chrono::seconds(1), FakeHalf::kPage, true};
  at(28);
  EXPECT_EQ(host.take(), Log{}) << "the server's return brought the page back during the gap";
  // With no window, even a 12 s gap reloads nothing.
  host.exists = false;
  at(40);
  EXPECT_EQ(host.take(), Log{}) << "no window: nothing to reload";
}

TEST(StatusReport, ParsingAndHitTest) {
  auto parse = [](const char* text) { return parse_status_report(Json::parse(text)); };
  // A report counts only when it is an object whose `ready` is the boolean true.
  EXPECT_FALSE(parse(R"({"ready":false,"controls":[[0,0,10,10]]})"));
  EXPECT_FALSE(parse(R"({"controls":[[0,0,10,10]]})"));
  EXPECT_FALSE(parse(R"({"ready":"true"})"));
  EXPECT_FALSE(parse(R"([{"ready":true}])"));

  auto report = parse(R"({"ready":true,"through":true,"controls":[[10,10,-5,20],[1,2,3,4,5],[1,"2",3,4],[1,2,3],
                          "x",[0.5,1.5,2,3]]})");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->through);
  // Of the six entries only three become controls. The negative width -5 is stored as 0.
  EXPECT_EQ(report->controls, (std::vector<ControlRect>{{10, 10, 0, 20}, {1, 2, 3, 4}, {0.5, 1.5, 2, 3}}));

  std::string twenty = R"({"ready":true,"controls":[)";
  // The first 16 entries are invalid and the last four valid. An empty result shows that entries
  // past `kMaxStatusControls` are never looked at.
  for (int i = 0; i < 20; ++i) twenty += i < 16 ? R"([1,2,"w",4],)" : R"([0,0,10,10],)";
  twenty.back() = ']';
  twenty += "}";
  EXPECT_TRUE(parse(twenty.c_str())->controls.empty()) << "only the first 16 entries are read";
  // `through` must be the boolean true; 1 gives false.
  EXPECT_FALSE(parse(R"({"ready":true,"through":1})")->through);

  std::vector<ControlRect> controls = {{10, 10, 0, 20}, {100, 20, 50, 30}};
  struct Hit {
    double x, y;
    bool through;
  } hits[] = {{10, 15, true}, {100, 20, false}, {149.9, 49.9, false}, {150, 30, true}, {120, 50, true},
              {99.9, 30, true}};
  for (const auto& h : hits) EXPECT_EQ(passes_through(controls, h.x, h.y), h.through) << h.x << "," << h.y;
  EXPECT_TRUE(passes_through({}, 0, 0));
}

class FakeStatus : public StatusHost {
 public:
  bool status_exists() override { return exists; }
  // Creating only logs. The test sets `exists` itself, the way the main thread would build the
  // window later.
  void queue_create() override { log.push_back("create"); }
  void show() override { log.push_back("show"); }
  void hide() override { log.push_back("hide"); }
  void destroy() override {
    exists = false;
    log.push_back("destroy");
  }
  void set_input_passes_through(bool through) override { log.push_back(through ? "through" : "solid"); }
  void wake_hover() override { ++wakes; }
  std::optional<Point> cursor() override { return cursor_at; }
  // A physical position of (200, 100) at scale 2 puts the window at logical (100, 50).
  std::optional<Point> outer_position() override { return Point{200, 100}; }
  double scale() override { return 2; }
  bool exists = false;
  int wakes = 0;
  std::optional<Point> cursor_at;
  std::vector<std::string> log;
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

TEST(StatusWindow, LifecycleAndClickThrough) {
  FakeStatus host;
  StatusWindow status(host);
  status.set_wanted(true);
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{"create"});
  host.exists = true;
  // After `on_created` the window is not ready and not click-through, so it stays hidden until a
  // ready report arrives.
  status.on_created();
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{}) << "built, not ready: stays hidden";
  status.on_report(Json::parse(R"({"ready":true,"through":true,"controls":[[0,0,50,40]]})"));
  EXPECT_EQ(host.take(), Log{"show"}) << "ready: shown at once";
  EXPECT_TRUE(status.shown());

  // Hover: window at physical (200, 100) with scale 2 is at logical (100, 50).
  host.cursor_at = Point{110, 60};
  // Cursor (110, 60) is local (10, 10), inside the control at (0, 0) sized 50 by 40. The window is
  // already solid, so no call is made.
  EXPECT_TRUE(status.hover_step());
  EXPECT_EQ(host.take(), Log{}) << "on a control: stays solid (already applied)";
  // Local (100, 10) lies outside every control. The switch to click-through is applied once, not
  // once per step.
  host.cursor_at = Point{200, 60};
  EXPECT_TRUE(status.hover_step());
  EXPECT_TRUE(status.hover_step());
  EXPECT_EQ(host.take(), Log{"through"}) << "applied once";
  host.cursor_at.reset();
  EXPECT_TRUE(status.hover_step());
  EXPECT_EQ(host.take(), Log{}) << "no cursor: left as it is";

  // After closing, the window is hidden, so the next hover step parks and first makes the window
  // solid again.
  status.on_close_requested();
  EXPECT_EQ(host.take(), Log{"hide"});
  EXPECT_FALSE(status.hover_step()) << "hidden: parks";
  EXPECT_EQ(host.take(), Log{"solid"});
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{"show"}) << "still wanted and ready: the next poll shows it";

  // A report that is not ready leaves `through` and the controls as they were.
  status.on_report(Json::parse(R"({"ready":false,"through":false})"));
  EXPECT_TRUE(status.through()) << "not ready: nothing changes";
  status.on_report(Json::parse(R"({"ready":true,"through":false,"controls":[]})"));
  EXPECT_FALSE(status.hover_step()) << "through false: parks, takes every click";

  // Unwanting destroys the window and clears `shown` and `ready`. Wanting it again queues a new
  // build, which waits for its page's report.
  status.set_wanted(false);
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{"destroy"});
  EXPECT_FALSE(status.shown());
  EXPECT_FALSE(status.ready());
  status.set_wanted(true);
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{"create"});
  host.exists = true;
  status.on_created();
  status.set_visible_as_wanted();
  EXPECT_EQ(host.take(), Log{}) << "a new window waits for its page";
}

TEST(StatusWindow, ThroughWithoutControlsLetsEveryClickThrough) {
  FakeStatus host;
  host.exists = true;
  StatusWindow status(host);
  status.set_wanted(true);
  // Through with no controls: each point passes through, so the first hover step switches to
  // click-through.
  status.on_report(Json::parse(R"({"ready":true,"through":true})"));
  host.take();
  host.cursor_at = Point{110, 60};
  EXPECT_TRUE(status.hover_step());
  EXPECT_EQ(host.take(), Log{"through"});
}

}  // namespace
}  // namespace pelorin::desktop
