/*
 * Drives run_main_loader against a fake host whose clock moves only by the loader's own sleeps, so
 * polls land on exact multiples of 400 ms and waits on steps of 100 ms. The fake logs each destroy
 * and ensure with its elapsed milliseconds, records every prompt flag, and reports main gone once
 * it is destroyed or past main_gone_at. The tests check the swap timing, the single error line
 * after 45 s, the give-up after 25 waiting rounds, and the options main is built with.
 */
#include "desktop/windows/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/shell_flags.h"

namespace pelorin::desktop {
namespace {

// A scripted world on a fake clock: the server answers from `server_up_at` on.
class FakeLoaderHost : public MainLoaderHost {
 public:
  std::chrono::steady_clock::time_point clock{};
  // Far enough off that the loader never finds the server unless a test sets an earlier time.
  std::chrono::milliseconds server_up_at{std::chrono::hours(1000)};
  std::chrono::milliseconds main_gone_at{std::chrono::hours(1000)};
  bool visible = true;
  bool destroyed = false;
  int error_lines = 0;
  std::vector<std::string> log;
  std::optional<std::pair<bool, bool>> ensured;
  bool keep_alive_when_destroy_posted = false;

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock - std::chrono::steady_clock::time_point{});
  }
  void sleep(std::chrono::milliseconds d) override { clock += d; }
  std::chrono::steady_clock::time_point now() override { return clock; }
  bool main_exists() override { return !destroyed && elapsed() < main_gone_at; }
  std::vector<bool> prompt_asks;
  std::optional<std::string> server_app_url(bool prompt) override {
    prompt_asks.push_back(prompt);
    if (elapsed() < server_up_at) return std::nullopt;
    return "http://127.0.0.1:4580/?app=1";
  }
  std::optional<bool> main_visible() override { return visible; }
  void show_error_line() override { ++error_lines; }
  void post_destroy_main() override {
    // Records keep_alive at the moment of the destroy, to check that the loader raised it first.
    keep_alive_when_destroy_posted = shell_flags().keep_alive.load();
    log.push_back("destroy@" + std::to_string(elapsed().count()));
    // Makes the next main_exists false, which ends the loader's 100-ms wait.
    destroyed = true;
  }
  void post_ensure_main(bool focused, bool v) override {
    log.push_back("ensure@" + std::to_string(elapsed().count()));
    ensured = {focused, v};
  }
};

TEST(MainLoader, SwapsWithin400msOfTheServerAnsweringKeepingVisibilityAndFocus) {
  FakeLoaderHost host;
  host.server_up_at = std::chrono::milliseconds(3000);
  host.visible = false;  // hidden with its close button while the start page showed
  shell_flags().keep_alive = false;
  run_main_loader(host, true);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0], "destroy@3200");  // first poll at or after 3000 ms
  EXPECT_EQ(host.log[1], "ensure@3300");   // the destroyed window is seen gone after 100 ms
  EXPECT_TRUE(host.keep_alive_when_destroy_posted);
  ASSERT_TRUE(host.ensured);
  // The pair is (focused, visible): focus comes from the call, visibility is read before the
  // destroy.
  EXPECT_EQ(*host.ensured, std::make_pair(true, false));
  EXPECT_EQ(host.error_lines, 0);
  // keep_alive is a process-wide flag; it is reset so later tests start from false.
  shell_flags().keep_alive = false;
}

TEST(MainLoader, WritesTheErrorLineOnceAfter45sAndStillSwapsLater) {
  FakeLoaderHost host;
  host.server_up_at = std::chrono::hours(1);
  run_main_loader(host, false);
  EXPECT_EQ(host.error_lines, 1);
  // Prompt lookups for the first 45 s only (polls at 400 ms steps: 112 of them).
  EXPECT_EQ(std::count(host.prompt_asks.begin(), host.prompt_asks.end(), true), 112);
  // 112 polls × 400 ms = 44.8 s fall within 45 s; the 113th poll, at 45.2 s, asks with false.
  EXPECT_FALSE(host.prompt_asks.back());
  ASSERT_TRUE(host.ensured);
  // false, as passed to run_main_loader.
  EXPECT_EQ(host.ensured->first, false);
  shell_flags().keep_alive = false;
}

TEST(MainLoader, StopsWhenMainIsGoneAndGivesUpWaitingForTheDestroyAfter25Rounds) {
  FakeLoaderHost gone;
  gone.main_gone_at = std::chrono::milliseconds(1000);
  run_main_loader(gone, true);
  // Polls come at 400, 800 and 1200 ms; at 1200 main is gone, so no swap is logged.
  EXPECT_TRUE(gone.log.empty());

  // A destroy that never takes effect: the rebuild is posted after 25 x 100 ms anyway.
  struct StuckHost : FakeLoaderHost {
    // Never sets destroyed, so main_exists stays true through all 25 waits.
    void post_destroy_main() override { log.push_back("destroy@" + std::to_string(elapsed().count())); }
  } stuck;
  stuck.server_up_at = std::chrono::milliseconds(0);
  run_main_loader(stuck, true);
  ASSERT_EQ(stuck.log.size(), 2u);
  EXPECT_EQ(stuck.log[0], "destroy@400");
  // 400 + 25 × 100 = 2900.
  EXPECT_EQ(stuck.log[1], "ensure@2900");
  shell_flags().keep_alive = false;
}

TEST(MainWindowOptions, AsTheShellBuildsThem) {
  auto o = main_window_options("pelorin://localhost/index.html", false, true, "init");
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.title, "Pelorin");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(1600, 960));
  EXPECT_EQ(std::make_pair(o.min_width, o.min_height), std::make_pair(std::optional(900), std::optional(560)));
  EXPECT_FALSE(o.focused);
  EXPECT_TRUE(o.visible);
  EXPECT_EQ(o.init_script, "init");
  ASSERT_TRUE(o.navigation_guard);
  EXPECT_FALSE(o.navigation_guard("https://example.com/"));
}

}  // namespace
}  // namespace pelorin::desktop
