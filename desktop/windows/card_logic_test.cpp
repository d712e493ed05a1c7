#include "desktop/windows/card_logic.h"

#include <gtest/gtest.h>

#include <deque>

#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {
namespace {

MonitorRect work_area(double x, double y, double w, double h) { return {x, y, w, h, x, y, w, h}; }

TEST(CardGeometry, PositionHeightAndEvents) {
  EXPECT_EQ(card_position(work_area(0, 25, 1440, 875)).x, 1068);
  EXPECT_EQ(card_position(work_area(0, 25, 1440, 875)).y, 33);
  EXPECT_EQ(card_position(work_area(100, 0, 300, 500)).x, 100) << "narrower than 372: the left edge";
  EXPECT_EQ(card_position(work_area(1920, 0, 1280, 1024)).x, 1920 + 1280 - 372) << "second monitor";
  EXPECT_EQ(card_position(std::nullopt).x, 0);
  EXPECT_EQ(card_position(std::nullopt).y, 30);
  EXPECT_EQ(card_position(work_area(0, 0.5, 372.5, 10)).x, 1) << "halves round away from zero";

  struct Case {
    const char* payload;
    std::optional<double> height;
  } cases[] = {
      {R"({"show":true})", 212}, {R"({"show":true,"h":100})", 100}, {R"({"show":true,"h":500})", 500},
      {R"({"show":true,"h":180.5})", 180.5}, {R"({"show":true,"h":"180"})", 212}, {R"({"show":false,"h":180})", {}},
      {R"({"show":"true"})", {}}, {R"("show")", {}}, {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(card_event_height(Json::parse(c.payload)), c.height) << c.payload;
  EXPECT_EQ(clamp_card_height(100), 160);
  EXPECT_EQ(clamp_card_height(500), 212);
  EXPECT_EQ(clamp_card_height(180.5), 180.5);
}

TEST(CardGeometry, SlideCurves) {
  // Slide-in: starts 28 points to the right, overshoots left of the target, ends on it with alpha 1.
  EXPECT_NEAR(slide_in_frame(1).dx, (1 - (1 + 2.2 * -std::pow(25 / 26.0, 3) + 1.2 * std::pow(25 / 26.0, 2))) * 28,
              1e-9);
  EXPECT_NEAR(slide_in_frame(1).alpha, 2.4 / 26, 1e-12);
  EXPECT_EQ(slide_in_frame(11).alpha, 1.0);
  EXPECT_EQ(slide_in_frame(26).dx, 0.0);
  EXPECT_EQ(slide_in_frame(26).alpha, 1.0);
  bool overshoot = false;
  for (int i = 1; i < 26; ++i) overshoot |= slide_in_frame(i).dx < 0;
  EXPECT_TRUE(overshoot);
  // Slide-out: 16 t^2 to the right, fading linearly to 0.
  EXPECT_NEAR(slide_out_frame(6).dx, 4.0, 1e-12);
  EXPECT_NEAR(slide_out_frame(6).alpha, 0.5, 1e-12);
  EXPECT_EQ(slide_out_frame(12).dx, 16.0);
  EXPECT_EQ(slide_out_frame(12).alpha, 0.0);
}

class FakeCard : public CardHost {
 public:
  bool card_exists() override { return exists; }
  void set_size(double w, double h) override { log.push_back("size " + num(w) + "x" + num(h)); }
  void set_position(double x, double y) override { log.push_back("pos " + num(x) + "," + num(y)); }
  void show() override {
    shown = true;
    log.push_back("show");
  }
  void hide() override {
    shown = false;
    log.push_back("hide");
  }
  void set_alpha(double a) override {
    alpha = a;
    log.push_back("alpha " + num(a));
  }
  std::optional<Point> logical_position() override { return position; }
  std::optional<MonitorRect> active_monitor() override { return work_area(0, 25, 1440, 875); }
  bool reduce_motion() override { return reduced; }
  void start_animation(const CardAnimation& a) override { animations.push_back(a); }

  static std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  bool exists = true, reduced = false, shown = false;
  double alpha = 1;
  std::optional<Point> position = Point{1068, 33};
  std::vector<std::string> log;
  std::vector<CardAnimation> animations;
};

TEST(CardController, ShowHideAndAnimations) {
  FakeCard card;
  CardController c(card);
  c.show_card(100);
  EXPECT_EQ(card.log, (std::vector<std::string>{"size 360x160", "alpha 0", "pos 1096,33", "show"}));
  ASSERT_EQ(card.animations.size(), 1u);
  CardAnimation in = card.animations[0];
  for (int i = 1; i <= kSlideInFrames; ++i) EXPECT_EQ(c.frame(in, i), i < kSlideInFrames);
  EXPECT_EQ(card.log.back(), "alpha 1");
  EXPECT_EQ(card.log[card.log.size() - 2], "pos 1068,33");

  card.log.clear();
  c.show_card(500);  // already up: only the height changes
  EXPECT_EQ(card.log, (std::vector<std::string>{"size 360x212"}));
  EXPECT_EQ(card.animations.size(), 1u);

  c.hide_card();
  ASSERT_EQ(card.animations.size(), 2u);
  CardAnimation out = card.animations[1];
  EXPECT_FALSE(out.slide_in);
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(c.frame(out, i));
  // A show in the middle of the slide-out: the slide-out stops at its next frame
  // and never hides the card that is now wanted.
  c.show_card(212);
  EXPECT_TRUE(c.visible());
  card.log.clear();
  EXPECT_FALSE(c.frame(out, 6));
  EXPECT_FALSE(c.frame(out, 12));
  EXPECT_TRUE(card.log.empty());
  EXPECT_TRUE(card.shown);
  CardAnimation again = card.animations.back();
  EXPECT_TRUE(again.slide_in);
  EXPECT_EQ(card.alpha, 0.0) << "the new slide-in starts from alpha 0";

  // A slide-out that runs to its end hides the card and leaves it opaque.
  c.hide_card();
  out = card.animations.back();
  for (int i = 1; i <= kSlideOutFrames; ++i) c.frame(out, i);
  EXPECT_FALSE(card.shown);
  EXPECT_EQ(card.alpha, 1.0);
  EXPECT_FALSE(c.frame(again, 3)) << "the older slide-in is over";

  card.log.clear();
  c.hide_card();  // already hidden: nothing, not even alpha
  EXPECT_TRUE(card.log.empty());
}

TEST(CardController, ReducedMotionMissingWindowAndUnreadablePosition) {
  FakeCard card;
  card.reduced = true;
  CardController c(card);
  c.show_card(212);
  EXPECT_EQ(card.log, (std::vector<std::string>{"size 360x212", "pos 1068,33", "alpha 1", "show"}));
  card.log.clear();
  c.hide_card();
  EXPECT_EQ(card.log, (std::vector<std::string>{"hide"}));
  EXPECT_TRUE(card.animations.empty());

  FakeCard gone;
  gone.exists = false;
  CardController g(gone);
  g.show_card(212);
  EXPECT_FALSE(g.visible());
  EXPECT_TRUE(gone.log.empty());

  FakeCard lost;
  lost.position.reset();
  CardController l(lost);
  l.show_card(212);
  l.hide_card();
  CardAnimation out = lost.animations.back();
  EXPECT_FALSE(out.has_position);
  lost.log.clear();
  l.frame(out, 1);
  EXPECT_EQ(lost.log, (std::vector<std::string>{"alpha " + FakeCard::num(1 - 1 / 12.0)})) << "fades in place";
}

class FakePollerHost : public CardPollerHost {
 public:
  void sleep(std::chrono::milliseconds d) override { clock += d; }
  Clock::time_point now() override { return clock; }
  bool server_is_up() override { return up; }
  bool card_exists() override { return exists; }
  void create_card() override {
    log.push_back("create");
    exists = true;
  }
  std::optional<std::string> get_card_state() override { return reply; }
  bool card_visible() override { return visible; }
  void forget_card_visible() override { visible = false; }
  void show_card(double h) override {
    log.push_back("show " + std::to_string(int(h)));
    visible = true;
  }
  void hide_card() override {
    log.push_back("hide");
    visible = false;
  }
  static std::string seconds(Clock::time_point t) {
    return std::to_string(t.time_since_epoch() / std::chrono::seconds(1));
  }
  // Loads the page as the real host does, unless the follower's return
  // covers it; the main thread runs the load a moment after the poll asked.
  void reload(std::optional<PageLoad>& last, const std::string& what, Clock::time_point since) {
    if (reload_covered(last, since, kPage, false)) return;
    last = PageLoad{clock + std::chrono::milliseconds(5), kPage, false};
    log.push_back(what + " loaded (since " + seconds(since) + ")");
  }
  void reload_card_page(Clock::time_point since) override { reload(card_page, "card", since); }
  void refresh_status_page(Clock::time_point since) override { reload(status_page, "status", since); }
  void set_status_wanted(bool wanted) override { status = wanted; }
  void note_half_request() override { ++half_notes; }
  void request_half(const HalfRequest& request) override {
    halves.push_back(request.show ? "show " + std::to_string(request.gen) : "hide");
  }

  Clock::time_point clock{};
  bool up = true, exists = true, visible = false, status = false;
  std::optional<std::string> reply;
  static constexpr const char* kPage = "http://127.0.0.1:4580/page.html";
  std::optional<PageLoad> card_page, status_page;  // the last load asked in each window
  std::vector<std::string> log;
  std::vector<std::string> halves;
  int half_notes = 0;
};

// Polls with one reply each: "S" connected+show, "H" connected without show,
// "D" not connected, "-" server down, "x" failed request.
std::string run_polls(FakePollerHost& host, CardPoller& poller, const std::string& script) {
  for (char c : script) {
    host.up = c != '-';
    host.reply = c == 'S'   ? R"({"connected":true,"show":true})"
                 : c == 'H' ? R"({"connected":true,"show":false})"
                 : c == 'D' ? R"({"connected":false})"
                            : std::optional<std::string>();
    if (c == 'x') host.reply.reset();
    host.log.push_back(std::string(1, c));
    poller.poll_once();
  }
  std::string out;
  for (auto& l : host.log) out += l + " ";
  host.log.clear();
  return out;
}

TEST(CardPoller, DebounceOverTwoAnsweredPolls) {
  struct Case {
    const char* what;
    const char* script;
    const char* log;
  } cases[] = {
      {"two show polls show it", "SS", "S S show 212 "},
      {"a hide poll between resets the debounce", "SHSS", "S H S S show 212 "},
      {"down, failed polls keep the debounce", "S-xS", "S - x S show 212 "},
      {"shown, then two hide polls hide it", "SSHH", "S S show 212 H H hide "},
      {"a show poll between hides resets", "SSHSHH", "S S show 212 H S H H hide "},
      {"not connected: hides after two, no show", "SSDD", "S S show 212 D D hide "},
      {"not connected never shows", "DDD", "D D D "},
  };
  for (const auto& c : cases) {
    FakePollerHost host;
    CardPoller poller(host, host.clock);
    EXPECT_EQ(run_polls(host, poller, c.script), c.log) << c.what;
  }
}

TEST(CardPoller, CreatesTheWindowAndReloadsAStalePageWhileNotConnected) {
  FakePollerHost host;
  host.exists = false;
  host.visible = true;
  CardPoller poller(host, host.clock);
  // First answered poll creates the window (reload clock starts then, at 1 s).
  EXPECT_EQ(run_polls(host, poller, "D"), "D create ");
  EXPECT_FALSE(host.visible);
  // Polls 2..4 of the not-connected run come at 2..4 s: too early (15 s).
  EXPECT_EQ(run_polls(host, poller, "DDDDDDDDDDDDDD"), "D D D D D D D D D D D D D D ");
  EXPECT_EQ(run_polls(host, poller, "D"), "D card loaded (since 1) hide ") << "at 16 s: 15 s after the creation";
  // The next reloads: at least 4 answered polls and 15 s later; the previous
  // reload's own load does not stand in for the next.
  for (int at : {16, 31}) {
    EXPECT_EQ(run_polls(host, poller, "DDDDDDDDDDDDDD"), "D D D D D D D D D D D D D D ");
    EXPECT_EQ(run_polls(host, poller, "D"), "D card loaded (since " + std::to_string(at) + ") hide ");
  }
  // A connected poll ends the run; after a long down spell the clock has run
  // out, and the reload comes with the 4th answered poll of the new run.
  EXPECT_EQ(run_polls(host, poller, "S"), "S ");
  std::string down_log;
  for (int i = 0; i < 40; ++i) down_log += "- ";
  EXPECT_EQ(run_polls(host, poller, std::string(40, '-')), down_log);
  EXPECT_EQ(run_polls(host, poller, "DDD"), "D D D ");
  EXPECT_EQ(run_polls(host, poller, "D"), "D card loaded (since 46) hide ");
  // Failed requests neither count nor break the run.
  EXPECT_EQ(run_polls(host, poller, std::string(20, '-') + "S"), down_log.substr(0, 40) + "S ");
  EXPECT_EQ(run_polls(host, poller, "DxDxxDx"), "D x D x x D x ");
  EXPECT_EQ(run_polls(host, poller, "D"), "D card loaded (since 91) hide ");
}

TEST(CardPoller, StatusRefreshAfterAGapAndHalfPassedOn) {
  FakePollerHost host;
  CardPoller poller(host, host.clock);
  host.reply = R"({"connected":true,"status":true,"half":{"show":true,"gen":3}})";
  poller.poll_once();
  EXPECT_TRUE(host.status);
  EXPECT_EQ(host.halves, (std::vector<std::string>{"show 3"}));
  // A gap of 8 s since the previous answer, then another right after it: a
  // load at each.
  for (int since : {1, 9}) {
    host.up = false;
    for (int i = 0; i < 7; ++i) poller.poll_once();
    host.up = true;
    poller.poll_once();
    EXPECT_EQ(host.log, (std::vector<std::string>{"status loaded (since " + std::to_string(since) + ")"}));
    host.log.clear();
  }
  // The server's return brought the page back during the gap: no second load.
  host.up = false;
  for (int i = 0; i < 7; ++i) poller.poll_once();
  host.status_page = PageLoad{host.clock, FakePollerHost::kPage, true};
  host.up = true;
  poller.poll_once();
  EXPECT_EQ(host.log, std::vector<std::string>{});
  host.reply = R"({"connected":true,"status":false})";
  host.up = false;
  for (int i = 0; i < 7; ++i) poller.poll_once();
  host.up = true;
  poller.poll_once();
  EXPECT_TRUE(host.log.empty()) << "status off: no refresh";
  EXPECT_FALSE(host.status);
  EXPECT_EQ(host.halves.back(), "hide");

  host.reply = "not json";
  poller.poll_once();
  EXPECT_FALSE(host.status);
}

TEST(CardPoller, HalfRequestsQueuedOnlyWhenTheyCanChangeSomething) {
  // Every answered poll counts for the stale-page check; a hide request
  // repeated while nothing was shown since is not queued again, a show
  // request always is (the popup may have been closed or dismissed meanwhile).
  struct Case {
    const char* what;
    std::vector<const char*> halves;  // the "half" member of each reply, none without
    std::vector<std::string> queued;
  } cases[] = {
      {"no request at all: one hide, then quiet", {nullptr, nullptr, nullptr}, {"hide"}},
      {"hide requests in a row", {R"({"show":false,"gen":1})", R"({"show":false,"gen":2})", nullptr}, {"hide"}},
      {"shows always go, the hide after them too",
       {nullptr, R"({"show":true,"gen":4})", R"({"show":true,"gen":4})", nullptr, nullptr, R"({"show":true,"gen":5})",
        R"({"show":false})"},
       {"hide", "show 4", "show 4", "hide", "show 5", "hide"}},
  };
  for (const auto& c : cases) {
    FakePollerHost host;
    CardPoller poller(host, host.clock);
    for (const char* half : c.halves) {
      host.reply = half ? std::string(R"({"connected":true,"half":)") + half + "}" : R"({"connected":true})";
      poller.poll_once();
    }
    EXPECT_EQ(host.halves, c.queued) << c.what;
    EXPECT_EQ(host.half_notes, static_cast<int>(c.halves.size())) << c.what;
  }
  // Polls without an answer neither note nor queue anything.
  FakePollerHost host;
  CardPoller poller(host, host.clock);
  host.reply.reset();
  poller.poll_once();
  host.up = false;
  poller.poll_once();
  EXPECT_TRUE(host.halves.empty());
  EXPECT_EQ(host.half_notes, 0);
}

}  // namespace
}  // namespace pelorin::desktop
