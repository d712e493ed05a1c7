#include "desktop/windows/server_follower.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

constexpr const char* kStart = "pelorin://localhost/index.html";
const std::optional<std::string> kOld = "http://127.0.0.1:4580";
const std::optional<std::string> kNew = "http://127.0.0.1:4590";

TEST(ServerFollower, WindowsOnServerPagesFollowTheProvedServer) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> base;
    std::optional<PageMove> move;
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
      {"no server proved: the start page, without the ticket", "http://127.0.0.1:4580/pill.html?app=1", std::nullopt,
       PageMove{"w", kStart, std::nullopt}},
      {"the start page stays", kStart, std::nullopt, std::nullopt},
      {"an app-local page stays", "pelorin://localhost/move.html", kNew, std::nullopt},
      {"a blank page stays", "about:blank", kNew, std::nullopt},
      {"a window still loading its first page stays", "", kNew, std::nullopt},
      {"another host is no server page", "http://localhost:4580/", kNew, std::nullopt},
  };
  for (const auto& c : cases) {
    ServerFollower follower(kStart);
    auto moves = follower.moves({{"w", c.url}}, c.base);
    std::vector<PageMove> expected;
    if (c.move) expected.push_back(*c.move);
    EXPECT_EQ(moves, expected) << c.name;
  }
}

TEST(ServerFollower, WindowsSentToTheStartPageGoBackOnceAServerIsProved) {
  ServerFollower follower(kStart);
  EXPECT_TRUE(follower.pass_due(kOld));
  EXPECT_TRUE(
      follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}, {"pill", "http://127.0.0.1:4580/pill.html"}}, kOld)
          .empty());
  EXPECT_TRUE(follower.pass_due(kOld));  // once more after the first pass
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4580/?app=1"}}, kOld).empty());
  EXPECT_FALSE(follower.pass_due(kOld));

  // The server ends: every server page goes to the start page.
  EXPECT_TRUE(follower.pass_due(std::nullopt));
  EXPECT_EQ(follower.moves({{"main", "http://127.0.0.1:4580/?app=1"},
                            {"pill", "http://127.0.0.1:4580/pill.html"},
                            {"placement", "pelorin://localhost/move.html"}},
                           std::nullopt),
            (std::vector<PageMove>{{"main", kStart, std::nullopt}, {"pill", kStart, std::nullopt}}));
  // The main loader's start page and the parked windows wait while no server is proved.
  EXPECT_TRUE(follower.moves({{"main", kStart}, {"pill", kStart}}, std::nullopt).empty());
  EXPECT_FALSE(follower.pass_due(std::nullopt));

  // A server is proved on another port: the parked windows go back to their pages there.
  EXPECT_TRUE(follower.pass_due(kNew));
  EXPECT_EQ(follower.moves({{"main", kStart}, {"pill", kStart}}, kNew),
            (std::vector<PageMove>{{"main", "http://127.0.0.1:4590/?app=1", kNew},
                                   {"pill", "http://127.0.0.1:4590/pill.html", kNew}}));
  EXPECT_TRUE(follower.pass_due(kNew));
  EXPECT_TRUE(follower.moves({{"main", "http://127.0.0.1:4590/?app=1"}}, kNew).empty());
  EXPECT_FALSE(follower.pass_due(kNew));
}

TEST(ServerFollower, ParkedWindowsThatWentOrShowSomethingElseAreForgotten) {
  ServerFollower follower(kStart);
  (void)follower.moves({{"card", "http://127.0.0.1:4580/card.html"}, {"pop-1", "http://127.0.0.1:4580/?app=1&pop=x"}},
                       std::nullopt);
  // The card was closed; the page window was sent elsewhere by its user.
  EXPECT_TRUE(follower.moves({{"pop-1", "about:blank"}}, std::nullopt).empty());
  EXPECT_FALSE(follower.pass_due(std::nullopt));
  EXPECT_TRUE(follower.moves({{"card", kStart}, {"pop-1", kStart}}, kNew).empty());
}

}  // namespace
}  // namespace pelorin::desktop
