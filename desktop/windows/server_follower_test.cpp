#include "desktop/windows/server_follower.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

constexpr const char* kStart = "pelorin://localhost/index.html";
const std::set<std::string> kFloating = {"pill", "card", "half", "status"};
const PageClock::time_point kT0{};
constexpr auto kSecond = std::chrono::seconds(1);
const std::optional<std::string> kOld = "http://127.0.0.1:4580";
const std::optional<std::string> kNew = "http://127.0.0.1:4590";

TEST(ServerFollower, WindowsOnServerPagesFollowTheProvedServer) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> base;
    std::optional<PageMove> move;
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
  EXPECT_TRUE(follower.pass_due(kOld));
  EXPECT_TRUE(
      follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}, {"pill", "http://127.0.0.1:4580/pill.html"}}, kOld, kT0)
          .empty());
  EXPECT_TRUE(follower.pass_due(kOld));  // once more after the first pass
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}}, kOld, kT0).empty());
  EXPECT_FALSE(follower.pass_due(kOld));

  // The server ends: window main goes to the start page, the floating windows
  // to the blank page.
  EXPECT_TRUE(follower.pass_due(std::nullopt));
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
  EXPECT_FALSE(follower.pass_due(std::nullopt));

  // A server is proved on another port: the waiting windows go back to their pages there.
  EXPECT_TRUE(follower.pass_due(kNew));
  EXPECT_EQ(follower.moves({{"main", kStart}, {"pill", kBlankPage}, {"half", kBlankPage}}, kNew, kT0 + kSecond),
            (std::vector<PageMove>{{"main", "http://127.0.0.1:4590/?app=1", kNew},
                                   {"pill", "http://127.0.0.1:4590/pill.html", kNew},
                                   {"half", "http://127.0.0.1:4590/?app=1&pop=half", kNew}}));
  EXPECT_TRUE(follower.pass_due(kNew));
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4590/?app=1"}}, kNew, kT0 + kSecond).empty());
  EXPECT_FALSE(follower.pass_due(kNew));
}

TEST(ServerFollower, AWaitingWindowReloadedSinceItWentIsBackAlready) {
  // A stale-page reload loaded the window's page after it was sent away (its
  // new page not committed yet): with that server proved it is not loaded
  // again; otherwise it goes to the proved server, or away again.
  const std::string on_new = "http://127.0.0.1:4590/status.html";
  const std::string on_old = "http://127.0.0.1:4580/status.html";
  struct Case {
    const char* name;
    std::optional<PageClock::time_point> loaded;
    std::string loaded_url;
    std::optional<std::string> base;
    std::vector<PageMove> moves;
  } cases[] = {
      {"reloaded after it went: back already", kT0 + 2 * kSecond, on_new, kNew, {}},
      {"loaded before it went: it goes back", kT0, on_new, kNew, {{"status", on_new, kNew}}},
      {"never loaded by the shell: it goes back", std::nullopt, "", kNew, {{"status", on_new, kNew}}},
      {"reloaded on a port the server left", kT0 + 2 * kSecond, on_old, kNew, {{"status", on_new, kNew}}},
      {"reloaded, then the server went again",
       kT0 + 2 * kSecond,
       on_new,
       std::nullopt,
       {{"status", kBlankPage, std::nullopt}}},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart, kFloating);
    (void)follower.moves({{"status", on_old}}, std::nullopt, kT0 + kSecond);
    ShownPage waiting{"status", kBlankPage, c.loaded, c.loaded_url};
    EXPECT_EQ(follower.moves({waiting}, c.base, kT0 + 3 * kSecond), c.moves) << c.name;
    // Whatever happened, the window is either waiting (and due a look once a
    // server is proved) or forgotten.
    (void)follower.moves({waiting}, c.base, kT0 + 3 * kSecond);
    EXPECT_EQ(follower.pass_due(kNew), !c.base) << c.name;
  }
}

TEST(ServerFollower, WaitingWindowsThatWentOrShowSomethingElseAreForgotten) {
  ServerFollower follower(kStart, kFloating);
  (void)follower.moves({{"card", "http://127.0.0.1:4580/card.html"}, {"pop-1", "http://127.0.0.1:4580/?app=1&pop=x"}},
                       std::nullopt, kT0);
  // The card was closed; the page window was sent elsewhere by its user.
  EXPECT_TRUE(follower.moves({{"pop-1", "about:blank"}}, std::nullopt, kT0).empty());
  EXPECT_FALSE(follower.pass_due(std::nullopt));
  EXPECT_TRUE(follower.moves({{"card", kBlankPage}, {"pop-1", kStart}}, kNew, kT0).empty());
}

}  // namespace
}  // namespace pelorin::desktop
