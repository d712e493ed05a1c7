/*
 * Tests the parts of page-window handling that need no window: which "--open-window" URLs are
 * accepted, how label, title, focus and "--at" are read, which opened URLs and launch arguments
 * name Markdown files, how file paths are percent-encoded, which window arguments or alert text
 * opened files produce, and how long the server wait lasts.
 */
#include "desktop/windows/page_windows.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

namespace fs = std::filesystem;
// Passed as the server's base URL; an accepted page must start with it followed by '/'.
const std::string kBase = "http://127.0.0.1:4580";

TEST(PageWindowArgs, AcceptsOnlyPagesBelowTheServersBase) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> base;
    bool accepted;
  };
  // "white space in the URL" passes the prefix check and is refused by is_absolute_server_url;
  // "another port" and "another host" already fail the prefix check.
  const std::vector<Case> cases = {
      {"a page of the server", {"app", "--open-window", kBase + "/?app=1"}, kBase, true},
      {"the base itself", {"app", "--open-window", kBase}, kBase, false},
      {"no slash after the base", {"app", "--open-window", kBase + "0/x"}, kBase, false},
      {"another port", {"app", "--open-window", "http://127.0.0.1:4581/x"}, kBase, false},
      {"another host", {"app", "--open-window", "http://localhost:4580/x"}, kBase, false},
      {"white space in the URL", {"app", "--open-window", kBase + "/a b"}, kBase, false},
      {"no value", {"app", "--open-window"}, kBase, false},
      {"no server", {"app", "--open-window", kBase + "/x"}, std::nullopt, false},
      {"no switch", {"app", kBase + "/x"}, kBase, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_args(c.args, c.base).has_value(), c.accepted) << c.name;
  }
}

TEST(PageWindowArgs, LabelTitleAndFocus) {
  auto plain = parse_window_args({"app", "--open-window", kBase + "/?app=1"}, kBase);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->url, kBase + "/?app=1");
  EXPECT_EQ(plain->title, "Pelorin");
  EXPECT_FALSE(plain->needs_you);
  EXPECT_TRUE(plain->focus);
  EXPECT_FALSE(plain->at);

  // Switches may come in any order; switch_value takes the first "--title", and "needs-you" must
  // match exactly.
  auto full = parse_window_args({"app", "--label", "needs-you", "--open-window", kBase + "/n", "--title", "Notes",
                                 "--title", "Second", "--no-focus"},
                                kBase);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->needs_you);
  EXPECT_EQ(full->title, "Notes · Pelorin");  // the first occurrence counts
  EXPECT_FALSE(full->focus);

  // The label comparison is case-sensitive.
  auto other = parse_window_args({"app", "--open-window", kBase + "/x", "--label", "Needs-You"}, kBase);
  EXPECT_FALSE(other->needs_you);
  // Values are not skipped when switches are sought: a title "--no-focus" counts.
  auto title_switch = parse_window_args({"app", "--open-window", kBase + "/x", "--title", "--no-focus"}, kBase);
  EXPECT_FALSE(title_switch->focus);
  EXPECT_EQ(title_switch->title, "--no-focus · Pelorin");
}

TEST(PageWindowArgs, AtPlacesTheCornerUpAndLeftOfThePoint) {
  struct Case {
    const char* at;
    std::optional<std::pair<int, int>> corner;
  };
  // "nan" parses but is not finite, so it is skipped and 500,300 remain; "inf,300" keeps only one
  // number and gives none; "1e300" clamps to a million; "500.6,300.4" gives 380.6 and 280.4,
  // rounded to 381 and 280; "-5,-5" clamps to 0.
  const std::vector<Case> cases = {
      {"500,300", {{380, 280}}},     {"50,10", {{0, 0}}},          {"a,500,300", {{380, 280}}},
      {"500", std::nullopt},         {" 500 , 300 ", {{380, 280}}}, {"500.6,300.4", {{381, 280}}},
      {"nan,500,300", {{380, 280}}}, {"inf,300", std::nullopt},   {"500,NaN", std::nullopt},
      {"1e999,300", std::nullopt},   {"1e300,300", {{1000000, 280}}}, {"-5,-5", {{0, 0}}},
      {"500px,300", std::nullopt},   {"+500,300", {{380, 280}}},   {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto position = window_position_for(c.at);
    ASSERT_EQ(position.has_value(), c.corner.has_value()) << c.at;
    if (position) {
      EXPECT_EQ(std::make_pair(position->x, position->y), *c.corner) << c.at;
    }
  }
  // The same rule reaches a parsed request through its "--at" switch.
  auto request = parse_window_args({"app", "--open-window", kBase + "/x", "--at", "500,300"}, kBase);
  ASSERT_TRUE(request->at);
  EXPECT_EQ(request->at->x, 380);
}

TEST(OpenedFiles, KeepsLocalMarkdownFilesInOrder) {
  std::vector<std::string> urls = {
      "file:///tmp/a.MD",          "https://example.com/x.md", "file:///tmp/c.txt",    "file://other/tmp/d.md",
      "file://localhost/tmp/e.md", "file:///tmp/b.markdown",   "file:///tmp/noext",    "file:///tmp/.md",
      "file:///tmp/a%20b%C3%A9.md", "file:relative.md",        "FILE:///tmp/upper.md", "not a url",
  };
  // "a.MD" passes the case-insensitive extension check, "d.md" is on another host, a name of just
  // ".md" has no extension, the escaped name is decoded, and "FILE:" passes the case-insensitive
  // scheme check.
  std::vector<fs::path> expected = {"/tmp/a.MD", "/tmp/e.md", "/tmp/b.markdown", "/tmp/a bé.md", "/tmp/upper.md"};
  EXPECT_EQ(opened_markdown_paths(urls), expected);
}

TEST(OpenedFiles, LaunchArgumentsNameFilesAsUrls) {
  // "--title" consumes "/skipped.md"; "--no-focus" and "--hidden" take no value; the https URL is
  // skipped; "rel/n.md" is joined to /home/u.
  std::vector<std::string> args = {"/opt/Pelorin.app/Contents/MacOS/app", "--title", "/skipped.md", "/a b.md",
                                   "rel/n.md", "--no-focus", "file:///b.md", "https://x/c.md", "--hidden"};
  std::vector<std::string> expected = {"file:///a%20b.md", "file:///home/u/rel/n.md", "file:///b.md"};
  EXPECT_EQ(file_urls_from_args(args, "/home/u"), expected);
  // The URL after "--open-window" is a switch value, so no file is named.
  EXPECT_TRUE(file_urls_from_args({"app", "--open-window", kBase + "/x"}, "/").empty());
}

TEST(OpenedFiles, PercentEncodesEveryByteButTheUnreservedOnes) {
  // ':' and '/' are encoded as well, so the whole path stays one query value.
  EXPECT_EQ(percent_encode("md:/Users/a b.md"), "md%3A%2FUsers%2Fa%20b.md");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode("Az09-_.!~*'()"), "Az09-_.!~*'()");
  EXPECT_EQ(percent_encode("&?=#%+"), "%26%3F%3D%23%25%2B");
}

TEST(OpenedFiles, WindowArgumentsOrTheAlertText) {
  auto base = [] { return std::optional<std::string>(kBase); };
  // Focus false appends "--no-focus" as a fifth element; with focus the list has four.
  auto lists = files_to_window_args(true, false, {"/d/a b.md", "/d/b.markdown"}, base);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[0], (WindowArgs{"--open-window", kBase + "/?app=1&pop=md%3A%2Fd%2Fa%20b.md", "--title",
                                     "a b.md", "--no-focus"}));
  EXPECT_EQ((*lists)[1].size(), 5u);
  EXPECT_EQ(files_to_window_args(true, true, {"/d/a.md"}, base)->at(0).size(), 4u);

  // Paths that are not UTF-8 are skipped; so is everything without a server.
  EXPECT_TRUE(files_to_window_args(true, true, {"/d/\xff.md"}, base)->empty());
  EXPECT_TRUE(files_to_window_args(true, true, {"/d/a.md"}, [] { return std::optional<std::string>(); })->empty());

  // Without a server answer, the file names are joined with ", " into one alert.
  auto late = files_to_window_args(false, true, {"/d/a.md", "/d/b.md"}, base);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            "Pelorin couldn’t open a.md, b.md because it is still starting (or its server isn’t running). Wait a "
            "moment, then open the file again.");
  // A 0xFF byte in a name shows up in the alert as the UTF-8 replacement character.
  EXPECT_NE(files_to_window_args(false, true, {"/d/\xff.md"}, base).error().find("\xEF\xBF\xBD.md"),
            std::string::npos);
}

TEST(OpenedFiles, WaitsUpToTheLimitForTheServer) {
  int asks = 0, pauses = 0;
  // An ask that never succeeds uses all 120 tries, with a pause after each one, the last included.
  EXPECT_FALSE(wait_for_server(120, [&] { return ++asks < 0; }, [&] { ++pauses; }));
  EXPECT_EQ(asks, 120);
  EXPECT_EQ(pauses, 120);
  asks = 0;
  // Success on the third ask ends the wait at once.
  EXPECT_TRUE(wait_for_server(120, [&] { return ++asks == 3; }, [] {}));
  EXPECT_EQ(asks, 3);
}

}  // namespace
}  // namespace pelorin::desktop
