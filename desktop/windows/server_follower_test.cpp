/*
 * Checks ServerFollower, whose moves() takes the pages every window shows, the currently proved
 * server base (or none) and the time, and returns the page loads the shell should make. Windows on
 * a server page follow the base to its new port. With no base, window main and page windows go to
 * kStart, and floating windows go to kBlankPage. Waiting windows are sent back once a base is
 * proved, asked again after failures with a growing pause, and cut when a load receives nothing
 * for kLoadBound. The follower keeps per-window state between passes, so pass_due(), waiting(),
 * waiting_blank() and page_window() read what earlier calls to moves() left behind.
 */
#include "desktop/windows/server_follower.h"

#include <gtest/gtest.h>

#include <tuple>

namespace pelorin::desktop {
namespace {

// Start page of the main loader: window main goes here when no server is proved, and page windows
// such as pop-1 wait here.
constexpr const char* kStart = "pelorin://localhost/index.html";
// Labels of floating windows: they wait on kBlankPage, hidden, and are never sent to kStart.
const std::set<std::string> kFloating = {"pill", "card", "half", "status"};
// Zero of every timeline below, so kT0 + 3 * kSecond reads as "at 3 s".
const PageClock::time_point kT0{};
constexpr auto kSecond = std::chrono::seconds(1);
// Only the port differs from kNew, so switching between the two checks following by port alone.
const std::optional<std::string> kOld = "http://127.0.0.1:4580";
const std::optional<std::string> kNew = "http://127.0.0.1:4590";

// One pass on a fresh follower per case. The host must match exactly: localhost is not 127.0.0.1.
// The port must match whole, so 45801 is not 4580, and that page is rebuilt onto kOld.
TEST(ServerFollower, WindowsOnServerPagesFollowTheProvedServer) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> base;
    std::optional<PageMove> move;
    // "w" is neither main nor floating, and without a base it goes to kStart; cases that test the
    // blank-page path override it with a floating label.
    const char* label = "w";
  } cases[] = {
      {"main on the proved server stays", "http://127.0.0.1:4580/?app=1", kOld, std::nullopt},
      {"main follows the server to its new port", "http://127.0.0.1:4580/?app=1", kNew,
       PageMove{"w", "http://127.0.0.1:4590/?app=1", kNew}},
      {"the path, query and fragment go along", "http://127.0.0.1:4580/card.html?app=1#x", kNew,
       PageMove{"w", "http://127.0.0.1:4590/card.html?app=1#x", kNew}},
      {"a page without a path gets the root", "http://127.0.0.1:4580?app=1", kNew,
       PageMove{"w", "http://127.0.0.1:4590/?app=1", kNew}},
      {"a port that only begins like the proved one", "http://127.0.0.1:45801/pill.html", kOld,
       PageMove{"w", "http://127.0.0.1:4580/pill.html", kOld}},
      {"no server proved: the start page, without the ticket", "http://127.0.0.1:4580/?app=1", std::nullopt,
       PageMove{"w", kStart, std::nullopt}},
      {"no server proved: a floating window shows and sends nothing", "http://127.0.0.1:4580/pill.html?app=1",
       std::nullopt, PageMove{"pill", kBlankPage, std::nullopt}, "pill"},
      {"a floating window follows the server too", "http://127.0.0.1:4580/card.html?app=1", kNew,
       PageMove{"card", "http://127.0.0.1:4590/card.html?app=1", kNew}, "card"},
      {"a floating window never goes to the start page", kStart, kNew, std::nullopt, "status"},
      {"the start page stays", kStart, std::nullopt, std::nullopt},
      {"an app-local page stays", "pelorin://localhost/move.html", kNew, std::nullopt},
      {"a blank page stays", "about:blank", kNew, std::nullopt},
      {"a window still loading its first page stays", "", kNew, std::nullopt},
      {"another host is no server page", "http://localhost:4580/", kNew, std::nullopt},
  };
  // A fresh follower and a single pass at kT0 keep the per-window state and timing rules out of
  // these cases; a nullopt move means the window stays, which is an empty expected list.
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    auto moves = follower.moves({{c.label, c.url}}, c.base, kT0);
    std::vector<PageMove> expected;
    if (c.move) expected.push_back(*c.move);
    EXPECT_EQ(moves, expected) << c.name;
  }
}

TEST(ServerFollower, WindowsSentAwayGoBackOnceAServerIsProved) {
  ServerFollower follower(kStart, kFloating);
  // A fresh follower has seen no base yet, so the first pass with kOld is due even though nothing
  // will move.
  EXPECT_TRUE(follower.pass_due(kOld));
  EXPECT_TRUE(
      follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}, {"pill", "http://127.0.0.1:4580/pill.html"}}, kOld, kT0)
          .empty());
  EXPECT_TRUE(follower.pass_due(kOld));  // once more after the first pass
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}}, kOld, kT0).empty());
  // Two passes with nothing to move settle the follower: no pass is due until the base changes or
  // a window waits.
  EXPECT_FALSE(follower.pass_due(kOld));

  // The server ends: window main goes to the start page, the floating windows
  // to the blank page.
  EXPECT_TRUE(follower.pass_due(std::nullopt));
  // The follower remembers each window it sends away and the page it was on; placement shows an
  // app-local page, so it stays. Every move carries nullopt as its base.
  EXPECT_EQ(
      follower.moves({{"main", "http://127.0.0.1:4580/?app=1"},
                      {"pill", "http://127.0.0.1:4580/pill.html"},
                      {"half", "http://127.0.0.1:4580/?app=1&pop=half"},
                      {"placement", "pelorin://localhost/move.html"}},
                     std::nullopt, kT0),
      (std::vector<PageMove>{
          {"main", kStart, std::nullopt}, {"pill", kBlankPage, std::nullopt}, {"half", kBlankPage, std::nullopt}}));
  // The main loader's start page and the waiting windows stay while no server is proved.
  EXPECT_TRUE(
      follower.moves({{"main", kStart}, {"pill", kBlankPage}, {"half", kBlankPage}}, std::nullopt, kT0).empty());
  // Every window already shows its waiting page while no base is proved, so nothing is left to do.
  EXPECT_FALSE(follower.pass_due(std::nullopt));

  // A server is proved on another port: the waiting windows go back to their pages there.
  EXPECT_TRUE(follower.pass_due(kNew));
  // The remembered path and query are rebuilt on kNew's port, even though the windows now show
  // kStart or the blank page; the moves keep the order of the input list.
  EXPECT_EQ(follower.moves({{"main", kStart}, {"pill", kBlankPage}, {"half", kBlankPage}}, kNew, kT0 + kSecond),
            (std::vector<PageMove>{{"main", "http://127.0.0.1:4590/?app=1", kNew},
                                   {"pill", "http://127.0.0.1:4590/pill.html", kNew},
                                   {"half", "http://127.0.0.1:4590/?app=1&pop=half", kNew}}));
  // The windows have not yet shown their pages, so another pass is due. The next call lists only
  // main: pill and half, absent from the list, are dropped like closed windows, so no pass is due
  // after it.
  EXPECT_TRUE(follower.pass_due(kNew));
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4590/?app=1"}}, kNew, kT0 + kSecond).empty());
  EXPECT_FALSE(follower.pass_due(kNew));
}

// Whether a waiting window is left to load depends on the time of the last ask against the time it
// went, and on the asked URL against its page on the current base. An ask from before it went does
// not count.
TEST(ServerFollower, AWaitingWindowWaitsForItsPageToCommitOnTheProvedServer) {
  // After it went (at 1 s), a load of its page was asked at 2 s (its way back
  // or a stale-page reload); at 3 s it still shows the blank page.
  const std::string on_new = "http://127.0.0.1:4590/status.html";
  const std::string on_old = "http://127.0.0.1:4580/status.html";
  struct Case {
    const char* name;
    // When the shell last asked for a load in this window, or nullopt if it never asked.
    std::optional<PageClock::time_point> loaded;
    std::string loaded_url;
    // Whether that asked load is still in progress.
    bool loading;
    std::optional<std::string> base;
    std::vector<PageMove> moves;
  } cases[] = {
      {"its page under way on the proved server: left to commit", kT0 + 2 * kSecond, on_new, true, kNew, {}},
      {"its page refused or failed: asked again", kT0 + 2 * kSecond, on_new, false, kNew, {{"status", on_new, kNew}}},
      {"under way, asked before it went: it goes back", kT0, on_new, true, kNew, {{"status", on_new, kNew}}},
      {"never loaded by the shell: it goes back", std::nullopt, "", false, kNew, {{"status", on_new, kNew}}},
      {"under way on a port the server left", kT0 + 2 * kSecond, on_old, true, kNew, {{"status", on_new, kNew}}},
      {"under way, then the server went again",
       kT0 + 2 * kSecond,
       on_new,
       true,
       std::nullopt,
       {{"status", kBlankPage, std::nullopt}}},
      {"refused, and no server now: it waits", kT0 + 2 * kSecond, on_new, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    (void)follower.moves({{"status", on_old}}, std::nullopt, kT0 + kSecond);
    // Positional fields: label, shown URL, time of the last ask, asked URL, and whether that load
    // is under way.
    ShownPage waiting{"status", kBlankPage, c.loaded, c.loaded_url, c.loading};
    EXPECT_EQ(follower.moves({waiting}, c.base, kT0 + 3 * kSecond), c.moves) << c.name;
    // Whatever happened, it waits (and is due a look while a server is
    // proved) until it shows its page there.
    if (c.base) {
      (void)follower.moves({waiting}, c.base, kT0 + 3 * kSecond);
      // The window is still waiting after a second identical pass, so a pass stays due. The
      // settled follower in the previous test had no pass due at this point.
      EXPECT_TRUE(follower.pass_due(c.base)) << c.name;
    }
    // Once status shows on_new on kNew, it is back. After one more pass nothing is due, so its
    // waiting record is gone.
    EXPECT_TRUE(follower.moves({{"status", on_new}}, kNew, kT0 + 4 * kSecond).empty()) << c.name;
    (void)follower.moves({{"status", on_new}}, kNew, kT0 + 4 * kSecond);
    EXPECT_FALSE(follower.pass_due(kNew)) << c.name;
  }
}

// A refused way back shows as the blank page with a recent ask and no load under way. It is sent
// again on the next pass, because the first one-second pause has run by 2 s.
TEST(ServerFollower, AWindowWhoseWayBackWasRefusedIsSentAgain) {
  // The follower's look (an answer up to 2 s old) finds the server, the
  // navigation guard's fresh look does not: the load never commits.
  const std::string page = "http://127.0.0.1:4580/pill.html";
  ServerFollower follower(kStart, kFloating);
  // No base at kT0: the pill, a floating window on a server page, goes to kBlankPage.
  EXPECT_EQ(follower.moves({{"pill", page}}, std::nullopt, kT0),
            (std::vector<PageMove>{{"pill", kBlankPage, std::nullopt}}));
  EXPECT_EQ(follower.moves({{"pill", kBlankPage}}, kOld, kT0 + kSecond), (std::vector<PageMove>{{"pill", page, kOld}}));
  ShownPage refused{"pill", kBlankPage, kT0 + kSecond, page, false};
  EXPECT_EQ(follower.moves({refused}, kOld, kT0 + 2 * kSecond), (std::vector<PageMove>{{"pill", page, kOld}}))
      << "the same server on the next pass: sent again";
  ShownPage under_way{"pill", kBlankPage, kT0 + 2 * kSecond, page, true};
  EXPECT_TRUE(follower.moves({under_way}, kOld, kT0 + 3 * kSecond).empty()) << "its load under way";
  EXPECT_TRUE(follower.moves({{"pill", page}}, kOld, kT0 + 4 * kSecond).empty());
  // With the page shown and no load under way, the follower drops the window.
  EXPECT_FALSE(follower.pass_due(kOld)) << "back: forgotten";
}

// The sixth ShownPage field marks a failed load. The window is back only when it shows its page,
// the load is finished and the failed flag is clear.
TEST(ServerFollower, AWaitingWindowIsBackOnlyOnceItsPageHasLoaded) {
  // The pill went at 1 s; its way back was asked at 2 s; at 3 s it shows its
  // page, loaded or failed (the engine's error page at its address, or the
  // server's answer with an HTTP error status).
  const std::string page = "http://127.0.0.1:4580/pill.html?app=1";
  struct Case {
    const char* name;
    ShownPage shown;
    std::optional<std::string> base;
    std::vector<PageMove> moves;
    // Expected waiting_blank() after the pass. A window that failed on the port the server left is
    // followed to kNew as an ordinary move and is no longer held waiting.
    bool waiting;
  } cases[] = {
      {"loaded: back", {"pill", page, kT0 + 2 * kSecond, page, false, false}, kOld, {}, false},
      {"failed: to the blank page, to be asked again from there, still hidden",
       {"pill", page, kT0 + 2 * kSecond, page, false, true},
       kOld,
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"failed, asked again and under way: left to it",
       {"pill", page, kT0 + 2 * kSecond, page, true, true},
       kOld,
       {},
       true},
      {"failed, and the server went again: it waits on the blank page",
       {"pill", page, kT0 + 2 * kSecond, page, false, true},
       std::nullopt,
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"failed on the port the server left: it follows the server",
       {"pill", page, kT0 + 2 * kSecond, page, false, true},
       kNew,
       {{"pill", "http://127.0.0.1:4590/pill.html?app=1", kNew}},
       false},
      {"committed, its load not finished (its body still being read): it waits, hidden",
       {"pill", page, kT0 + 2 * kSecond, page, true, false},
       kOld,
       {},
       true},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    (void)follower.moves({{"pill", page}}, std::nullopt, kT0 + kSecond);
    // Set-up for every case: sent away at 1 s, then asked back at 2 s on kOld; ASSERT stops the
    // case if that ask does not come.
    ASSERT_EQ(follower.moves({{"pill", kBlankPage}}, kOld, kT0 + 2 * kSecond),
              (std::vector<PageMove>{{"pill", page, kOld}}));
    EXPECT_EQ(follower.moves({c.shown}, c.base, kT0 + 3 * kSecond), c.moves) << c.name;
    // Loading but committed keeps the window waiting and hidden, so waiting_blank() tracks
    // finished loads, not commits.
    EXPECT_EQ(follower.waiting_blank("pill"), c.waiting) << c.name;
  }
}

// The pause between asks doubles from 1 s and is capped at 15 s: 10, 11 (+1), 13 (+2), 17 (+4), 25
// (+8), 40 (+15), 55 (+15), 70 (+15).
TEST(ServerFollower, AWindowWhoseWayBackFailsIsAskedAgainAfterAPauseThatGrows) {
  const std::string page = "http://127.0.0.1:4580/status.html?app=1";
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"status", page}}, std::nullopt, kT0);
  // The server is back at 10 s; every load of the page fails (refused by the
  // guard, say a redirect to another origin, or answered with an error). A
  // pass each quarter of a second; the window shows `outcome` after each
  // ask, and the blank page once sent there.
  auto asks = [&](PageClock::time_point from, PageClock::time_point to, ShownPage outcome) {
    std::vector<double> at;
    // Starts on the blank page with a stale ask at 1 s; the server returns at 10 s, so the first
    // pass there asks at once.
    ShownPage shown{"status", kBlankPage, kT0 + kSecond, page};
    // Passes run every 250 ms, so each ask time falls on that grid and the expected whole seconds
    // come out exact.
    for (auto now = from; now < to; now += std::chrono::milliseconds(250)) {
      for (const auto& move : follower.moves({shown}, kOld, now)) {
        // A failed outcome shows the page with the failure flag, so the follower first sends the
        // window to kBlankPage. The lambda mirrors that move and waits for the next ask.
        if (move == PageMove{"status", kBlankPage, std::nullopt}) {
          shown.url = kBlankPage;
          continue;
        }
        EXPECT_EQ(move, (PageMove{"status", page, kOld}));
        at.push_back(std::chrono::duration<double>(now - kT0).count());
        // The outcome takes the ask time as loaded, as the shell does when it notes an ask.
        shown = outcome;
        shown.loaded = now;
      }
    }
    return at;
  };
  EXPECT_EQ(asks(kT0 + 10 * kSecond, kT0 + 75 * kSecond, {"status", kBlankPage, {}, page, false}),
            (std::vector<double>{10, 11, 13, 17, 25, 40, 55, 70}))
      << "refused";
  EXPECT_TRUE(follower.waiting_blank("status"));
  // Its page loads at last: back, and forgotten.
  EXPECT_TRUE(follower.moves({{"status", page, kT0 + 70 * kSecond, page}}, kOld, kT0 + 76 * kSecond).empty());
  EXPECT_FALSE(follower.waiting_blank("status"));

  // The next time it waits, it is asked at once and then after the first pause again.
  (void)follower.moves({{"status", page}}, std::nullopt, kT0 + 80 * kSecond);
  // A new wait starts the pause again from 1 s: asked at 90, 91 (+1) and 93 (+2), with a failed
  // showing sent to the blank page between asks.
  EXPECT_EQ(asks(kT0 + 90 * kSecond, kT0 + 94 * kSecond, {"status", page, {}, page, false, true}),
            (std::vector<double>{90, 91, 93}))
      << "failed";
}

// One pass a second. The no-base pass at 46 s counts as a new absence, so the card is asked at
// once at 47 s and again at 48 s, instead of at 55 s under the 15 s pause.
TEST(ServerFollower, ANewAbsenceStartsEveryWaitingWindowsPauseAfresh) {
  // The card's way back is refused each time (the guard finds no server): its
  // pause has grown to 15 s when the server goes again, then comes back.
  const std::string page = "http://127.0.0.1:4580/card.html?app=1";
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"card", page}}, std::nullopt, kT0);
  std::vector<double> at;
  auto pass = [&](PageClock::time_point now, const std::optional<std::string>& base) {
    // The refused state never changes, and its ask time stays at 1 s, yet the asks still come at
    // growing intervals. The pause is therefore timed by the follower itself, not by this field.
    ShownPage refused{"card", kBlankPage, kT0 + kSecond, page, false};
    for (const auto& move : follower.moves({refused}, base, now)) {
      EXPECT_EQ(move, (PageMove{"card", page, base}));
      at.push_back(std::chrono::duration<double>(now - kT0).count());
    }
  };
  for (auto now = kT0 + 10 * kSecond; now < kT0 + 46 * kSecond; now += kSecond) pass(now, kOld);
  // No move here: the card already waits on the blank page, as the "refused, and no server now"
  // case shows.
  pass(kT0 + 46 * kSecond, std::nullopt);
  for (auto now = kT0 + 47 * kSecond; now < kT0 + 50 * kSecond; now += kSecond) pass(now, kOld);
  // The last ask at 48 s starts a 2 s pause, which would end at 50 s, outside the loop.
  EXPECT_EQ(at, (std::vector<double>{10, 11, 13, 17, 25, 40, 47, 48})) << "asked at once, then after 1 s";
  EXPECT_TRUE(follower.waiting_blank("card"));
}

TEST(ServerFollower, UntilItsPageHasLoadedAWindowShowsItsWaitingPageNotAFailedPage) {
  // Window main and the pill were built on their pages at 0 s; the loads fail
  // until the second ask.
  for (const auto& [label, page, waiting] : {std::tuple{"main", "http://127.0.0.1:4580/?app=1", kStart},
                                             std::tuple{"pill", "http://127.0.0.1:4580/pill.html?app=1", kBlankPage}}) {
    ServerFollower follower(kStart, kFloating);
    // Converts fractional seconds into PageClock::duration, so asks can land on quarter seconds.
    auto at = [](double s) { return kT0 + std::chrono::duration_cast<PageClock::duration>(s * kSecond); };
    const auto asked = at(1.26);  // the shell notes its ask a moment after the pass
    EXPECT_EQ(follower.moves({{label, page, kT0, page, false, true}}, kOld, at(1)),
              (std::vector<PageMove>{{label, waiting, std::nullopt}}))
        << label << ": its first page failed: its waiting page";
    // After a first failure there is no pause: the pass 0.25 s later asks again.
    EXPECT_EQ(follower.moves({{label, waiting, kT0, page}}, kOld, at(1.25)),
              (std::vector<PageMove>{{label, page, kOld}}))
        << label << ": asked again from there at once";
    EXPECT_TRUE(follower.moves({{label, waiting, asked, page, true}}, kOld, at(1.5)).empty())
        << label << ": the ask under way, its waiting page shown meanwhile";
    EXPECT_EQ(follower.moves({{label, page, asked, page, false, true}}, kOld, at(1.75)),
              (std::vector<PageMove>{{label, waiting, std::nullopt}}))
        << label << ": failed again: its waiting page";
    // At 2 s, less than a second has passed since the follower's ask at 1.25 s, so nothing
    // happens.
    EXPECT_TRUE(follower.moves({{label, waiting, asked, page}}, kOld, at(2)).empty()) << label << ": the pause";
    // 2.25 s is one second after the follower's ask at 1.25 s but less than a second after the
    // shell's 1.26 s note, so the pause counts from the follower's own ask.
    EXPECT_EQ(follower.moves({{label, waiting, asked, page}}, kOld, at(2.25)),
              (std::vector<PageMove>{{label, page, kOld}}))
        << label << ": the next ask";
    // The page is shown, not loading and not failed: back, so no pass is due afterwards.
    EXPECT_TRUE(follower.moves({{label, page, at(2.26), page}}, kOld, at(2.5)).empty()) << label << ": loaded";
    EXPECT_FALSE(follower.pass_due(kOld)) << label << ": back, forgotten";
  }
}

TEST(ServerFollower, AWindowWhoseFirstPageFailsWaitsAndIsAskedAgain) {
  // The pill was built on its page at 0 s (the shell asked for it then).
  const std::string page = "http://127.0.0.1:4580/pill.html?app=1";
  // The pill was asked for at kT0, so a load still under way at kT0 + kLoadBound is stopped, and
  // one a second earlier is left alone.
  const auto bound = kT0 + kLoadBound;
  struct Case {
    const char* name;
    ShownPage shown;
    PageClock::time_point now;
    std::optional<std::string> base;
    std::vector<PageMove> moves;
    // Expected waiting_blank(). A window followed to a new base is not counted as waiting.
    bool waiting;
  } cases[] = {
      {"failed (reset, or an HTTP error): it waits, hidden, on the blank page",
       {"pill", page, kT0, page, false, true},
       kT0 + kSecond,
       kOld,
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"refused by the navigation guard, nothing shown: it waits, hidden",
       {"pill", "", kT0, page, false, false},
       kT0 + kSecond,
       kOld,
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"under way: left to it", {"pill", "", kT0, page, true, false}, bound - kSecond, kOld, {}, false},
      {"under way for the bound: stopped, it waits, hidden",
       {"pill", "", kT0, page, true, false},
       bound,
       kOld,
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"loaded", {"pill", page, kT0, page, false, false}, kT0 + kSecond, kOld, {}, false},
      {"failed, and the server moved since: it follows the server",
       {"pill", page, kT0, page, false, true},
       kT0 + kSecond,
       kNew,
       {{"pill", "http://127.0.0.1:4590/pill.html?app=1", kNew}},
       false},
      {"failed, and no server now: it waits on the blank page",
       {"pill", page, kT0, page, false, true},
       kT0 + kSecond,
       std::nullopt,
       {{"pill", kBlankPage, std::nullopt}},
       true},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    // With no earlier pass, a window built on its page is judged on its first pass, from its
    // build-time ask at kT0.
    EXPECT_EQ(follower.moves({c.shown}, c.base, c.now), c.moves) << c.name;
    EXPECT_EQ(follower.waiting_blank("pill"), c.waiting) << c.name;
  }
}

TEST(ServerFollower, ALoadThatNeverAnswersIsAskedAgainAfterTheBound) {
  const std::string page = "http://127.0.0.1:4580/half.html";
  // The bound as seconds, to compare with recorded ask times.
  const double bound = std::chrono::duration<double>(kLoadBound).count();
  auto seconds = [](PageClock::time_point t) { return std::chrono::duration<double>(t - kT0).count(); };
  // The half window's way back after an absence: each ask is taken and never answered.
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"half", page}}, std::nullopt, kT0);
  // No ask noted and nothing loading: the first pass at 10 s asks at once.
  ShownPage shown{"half", kBlankPage};
  std::vector<double> asked;
  for (auto now = kT0 + 10 * kSecond; now < kT0 + 70 * kSecond; now += std::chrono::milliseconds(250)) {
    for (const auto& move : follower.moves({shown}, kOld, now)) {
      EXPECT_EQ(move, (PageMove{"half", page, kOld}));
      asked.push_back(seconds(now));
      // Each ask stays under way on the blank page. With no progress time set, the bound runs from
      // the ask, and the follower asks again once it has passed.
      shown = {"half", kBlankPage, now, page, true};
    }
    // Never answered, so the window stays held on the blank page on every pass.
    EXPECT_TRUE(follower.waiting_blank("half"));
  }
  EXPECT_EQ(asked, (std::vector<double>{10, 10 + bound, 10 + 2 * bound}));

  // Following the server to a new port: the load there is left to finish, up to the bound.
  const std::string on_old = "http://127.0.0.1:4580/card.html";
  const std::string on_new = "http://127.0.0.1:4590/card.html";
  ServerFollower following(kStart, kFloating);
  (void)following.moves({{"card", on_old}}, kOld, kT0);
  EXPECT_EQ(following.moves({{"card", on_old}}, kNew, kT0 + kSecond), (std::vector<PageMove>{{"card", on_new, kNew}}));
  EXPECT_TRUE(following.moves({{"card", on_old, kT0 + kSecond, on_new, true}}, kNew, kT0 + 2 * kSecond).empty())
      << "under way";
  // After the bound, the under-way load is asked again on on_new, not sent to the blank page,
  // because the card is following and not waiting.
  EXPECT_EQ(following.moves({{"card", on_old, kT0 + kSecond, on_new, true}}, kNew, kT0 + kSecond + kLoadBound),
            (std::vector<PageMove>{{"card", on_new, kNew}}))
      << "under way for the bound";
}

// The bound runs from the last progress, the seventh ShownPage field, not from the ask; the eighth
// field is the HTTP status.
TEST(ServerFollower, ALoadIsCutOnceItHasReceivedNothingForTheBoundNotBefore) {
  const std::string page = "http://127.0.0.1:4580/pill.html?app=1";
  const auto at = [](int seconds) { return kT0 + seconds * kSecond; };
  // The bound in whole seconds, for the integer at() helper.
  const int bound = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kLoadBound).count());
  // The pill was built on its page at 0 s; its page committed and is still under way.
  struct Case {
    const char* name;
    std::optional<PageClock::time_point> progressed;
    PageClock::time_point now;
    std::vector<PageMove> moves;
    bool waiting;
  } first_pages[] = {
      {"nothing received since it committed at 1 s, for the bound: stopped, it waits, hidden",
       at(1),
       at(1 + bound),
       {{"pill", kBlankPage, std::nullopt}},
       true},
      {"nothing received since 1 s, for less than the bound", at(1), at(bound), {}, false},
      {"still receiving at 30 s, past the bound since the ask: left to it", at(30), at(40), {}, false},
  };
  for (const auto& c : first_pages) {
    ServerFollower follower(kStart, kFloating);
    // Built on its page at kT0, committed and still loading, with the case's last progress.
    ShownPage shown{"pill", page, kT0, page, true, false, c.progressed, 200};
    EXPECT_EQ(follower.moves({shown}, kOld, c.now), c.moves) << c.name;
    EXPECT_EQ(follower.waiting_blank("pill"), c.waiting) << c.name;
  }

  // The pill's way back is asked at 10 s and keeps arriving (a piece a second until 50 s), then stalls.
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"pill", page}}, std::nullopt, at(0));
  ASSERT_EQ(follower.moves({{"pill", kBlankPage}}, kOld, at(10)), (std::vector<PageMove>{{"pill", page, kOld}}));
  for (int now = 11; now <= 50; ++now) {
    // Until 12 s it still shows the blank page, and from then its page. Progress each second keeps
    // it under way while it stays waiting and hidden.
    ShownPage arriving{"pill", now < 12 ? kBlankPage : page, at(10), page, true, false, at(now), 200};
    EXPECT_TRUE(follower.moves({arriving}, kOld, at(now)).empty()) << "arriving at " << now << " s";
    EXPECT_TRUE(follower.waiting_blank("pill"));
  }
  ShownPage stalled{"pill", page, at(10), page, true, false, at(50), 200};
  // One second short of the bound since the last progress at 50 s: left to it.
  EXPECT_TRUE(follower.moves({stalled}, kOld, at(50 + bound - 1)).empty());
  // Exactly the bound since the last progress: cut, and the window goes back to its waiting page.
  EXPECT_EQ(follower.moves({stalled}, kOld, at(50 + bound)),
            (std::vector<PageMove>{{"pill", kBlankPage, std::nullopt}}))
      << "nothing received for the bound: stopped, from its waiting page";
  // The stopped window shows the blank page with no load under way. Its last ask was at 10 s, well
  // past the pause, so it is asked again at once.
  EXPECT_EQ(follower.moves({{"pill", kBlankPage, at(10), page}}, kOld, at(51 + bound)),
            (std::vector<PageMove>{{"pill", page, kOld}}))
      << "and asked again";
}

// pop-1 and needs-you are page windows: answers 404, 410 and 500 count as their page and stay.
// Answers 502 to 504, or no answer, make them wait on kStart. Main and floating windows wait on
// any of these statuses.
TEST(ServerFollower, APageWindowShowsItsPagesOwnAnswerOtherWindowsWaitOnAnyFailure) {
  // Each window was built on its page at 0 s; at 1 s it shows the proved server's answer, or the engine's error page.
  const std::string base = *kOld;
  struct Case {
    const char* name;
    const char* label;
    std::string page;
    // 0 means the load got no HTTP answer, the reset case below.
    unsigned status;
    std::vector<PageMove> moves;
  } cases[] = {
      {"a page window answered 404: its page, shown", "pop-1", base + "/no-such-page", 404, {}},
      {"a page window answered 410", "needs-you", base + "/gone", 410, {}},
      {"a page window answered 500", "pop-1", base + "/?app=1&pop=x", 500, {}},
      {"a page window answered 503: not ready, it waits", "pop-1", base + "/a", 503, {{"pop-1", kStart, std::nullopt}}},
      {"a page window answered 502", "pop-1", base + "/a", 502, {{"pop-1", kStart, std::nullopt}}},
      {"a page window answered 504", "pop-1", base + "/a", 504, {{"pop-1", kStart, std::nullopt}}},
      {"a page window's load failed (a reset)", "pop-1", base + "/a", 0, {{"pop-1", kStart, std::nullopt}}},
      {"window main answered 404: it waits", "main", base + "/?app=1", 404, {{"main", kStart, std::nullopt}}},
      {"the pill answered 404: it waits, hidden",
       "pill",
       base + "/pill.html",
       404,
       {{"pill", kBlankPage, std::nullopt}}},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    // The failed flag is set even where the answer is kept, so being a page answer outweighs the
    // flag for page windows.
    ShownPage shown{c.label, c.page, kT0, c.page, false, true, kT0, c.status};
    EXPECT_EQ(follower.moves({shown}, kOld, kT0 + kSecond), c.moves) << c.name;
    // waiting() covers windows waiting on kStart as well as the blank page, and is true exactly
    // when the pass moved the window.
    EXPECT_EQ(follower.waiting(c.label), !c.moves.empty()) << c.name;
    if (c.moves.empty()) {
      // A kept answer is final: 19 s later there is still no ask and no pass due.
      EXPECT_TRUE(follower.moves({shown}, kOld, kT0 + 20 * kSecond).empty()) << c.name << ": never asked again";
      EXPECT_FALSE(follower.pass_due(kOld)) << c.name;
    }
  }

  // A page window first answered 503 waits; its next ask is answered 404: that is its page.
  const std::string page = base + "/no-such-page";
  ServerFollower follower(kStart, kFloating);
  ASSERT_EQ(follower.moves({{"pop-1", page, kT0, page, false, true, kT0, 503}}, kOld, kT0 + kSecond),
            (std::vector<PageMove>{{"pop-1", kStart, std::nullopt}}));
  // Waiting on kStart with its page remembered, the window is asked again.
  ASSERT_EQ(follower.moves({{"pop-1", kStart, kT0, page}}, kOld, kT0 + 2 * kSecond),
            (std::vector<PageMove>{{"pop-1", page, kOld}}));
  // The 404 on the new ask is a page answer for a page window, so it is back.
  EXPECT_TRUE(follower
                  .moves({{"pop-1", page, kT0 + 2 * kSecond, page, false, true, kT0 + 2 * kSecond, 404}}, kOld,
                         kT0 + 3 * kSecond)
                  .empty());
  EXPECT_FALSE(follower.waiting("pop-1")) << "back";

  // What a waiting window shows of an answer: window main and the floating windows their page only.
  for (unsigned status : {200U, 302U}) EXPECT_TRUE(is_page_answer(status, false)) << status;
  for (unsigned status : {0U, 404U, 500U, 503U}) EXPECT_FALSE(is_page_answer(status, false)) << status;
  // Second argument true: any status tried from 200 to 500 counts for page windows, but not 0, 199
  // or 502 to 504.
  for (unsigned status : {200U, 404U, 410U, 500U}) EXPECT_TRUE(is_page_answer(status, true)) << status;
  for (unsigned status : {0U, 199U, 502U, 503U, 504U}) EXPECT_FALSE(is_page_answer(status, true)) << status;
  EXPECT_TRUE(follower.page_window("pop-1"));
  EXPECT_FALSE(follower.page_window("main"));
  // half is in kFloating, so it is not a page window.
  EXPECT_FALSE(follower.page_window("half"));
}

// A failed load the shell asked for makes the window wait as if sent away, but only if the failed
// URL is the asked one and no other load is under way.
TEST(ServerFollower, AFailedPageTheShellAskedForWaitsAsIfSentAway) {
  // The shell asked for the card's page at 2 s (following the server to a new
  // port, or reloading a stale page); at 3 s it shows it, failed.
  const std::string page = "http://127.0.0.1:4590/card.html?app=1";
  struct Case {
    const char* name;
    ShownPage shown;
    std::vector<PageMove> moves;
    bool waiting;
  } cases[] = {
      {"the shell's page failed: it waits, hidden, on the blank page",
       {"card", page, kT0 + 2 * kSecond, page, false, true},
       {{"card", kBlankPage, std::nullopt}},
       true},
      {"loaded", {"card", page, kT0 + 2 * kSecond, page, false, false}, {}, false},
      {"the failed page is not the one the shell asked for",
       {"card", "http://127.0.0.1:4590/other.html", kT0 + 2 * kSecond, page, false, true},
       {},
       false},
      {"another load under way in it", {"card", page, kT0 + 2 * kSecond, page, true, true}, {}, false},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    (void)follower.moves({{"card", page}}, kNew, kT0);
    EXPECT_EQ(follower.moves({c.shown}, kNew, kT0 + 3 * kSecond), c.moves) << c.name;
    EXPECT_EQ(follower.waiting_blank("card"), c.waiting) << c.name;
    // A pass is due while the window waits or a load is under way in it.
    EXPECT_EQ(follower.pass_due(kNew), c.waiting || c.shown.loading) << c.name << ": a look on the next pass";
  }
  // A window main whose page failed waits too, on the start page (it is not held hidden).
  ServerFollower follower(kStart, kFloating);
  const std::string main_page = "http://127.0.0.1:4590/?app=1";
  (void)follower.moves({{"main", main_page}}, kNew, kT0);
  EXPECT_EQ(follower.moves({{"main", main_page, kT0, main_page, false, true}}, kNew, kT0 + kSecond),
            (std::vector<PageMove>{{"main", kStart, std::nullopt}}));
  // main waits on kStart, not held on the blank page, yet still keeps a pass due.
  EXPECT_FALSE(follower.waiting_blank("main"));
  EXPECT_TRUE(follower.pass_due(kNew));
}

// reload_covered() is true only when the last load was asked after since, was the follower's own
// (third PageLoad field), and either shows its URL or is still under way.
TEST(ServerFollower, OnlyTheFollowersReturnCoversAStalePageReload) {
  const std::string page = "http://127.0.0.1:4580/card.html?app=1";
  const PageClock::time_point since = kT0 + 10 * kSecond;
  struct Case {
    const char* name;
    std::optional<PageLoad> last;
    std::string shown;
    bool loading;
    bool covered;
  } cases[] = {
      {"brought back after since, committed", PageLoad{since + kSecond, page, true}, page, false, true},
      {"brought back after since, under way", PageLoad{since + kSecond, page, true}, kBlankPage, true, true},
      {"brought back after since, refused", PageLoad{since + kSecond, page, true}, kBlankPage, false, false},
      {"brought back before since", PageLoad{since - kSecond, page, true}, page, false, false},
      {"the reload's own earlier load", PageLoad{since + kSecond, page, false}, page, false, false},
      {"no load asked", std::nullopt, page, false, false},
  };
  // A refused load, shown blank with nothing loading, does not cover the reload, even when it is
  // recent and the follower's own.
  for (const auto& c : cases) EXPECT_EQ(reload_covered(c.last, since, c.shown, c.loading), c.covered) << c.name;
}

// On this first pass with no base, card goes to the blank page and pop-1 to kStart.
TEST(ServerFollower, WaitingWindowsThatWentOrShowSomethingElseAreForgotten) {
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"card", "http://127.0.0.1:4580/card.html"}, {"pop-1", "http://127.0.0.1:4580/?app=1&pop=x"}},
                       std::nullopt, kT0);
  // The card was closed; the page window was sent elsewhere by its user.
  EXPECT_TRUE(follower.moves({{"pop-1", "about:blank"}}, std::nullopt, kT0).empty());
  // card is absent from the list and pop-1 shows about:blank instead of its waiting page, so both
  // are forgotten and no pass is due.
  EXPECT_FALSE(follower.pass_due(std::nullopt));
  // Even on their waiting pages, the forgotten windows are not sent back when kNew is proved.
  EXPECT_TRUE(follower.moves({{"card", kBlankPage}, {"pop-1", kStart}}, kNew, kT0).empty());
}

}  // namespace
}  // namespace pelorin::desktop
