/*
 * Tests windows_raised_back and follow_restack through tables of cases, with windows named by
 * short words and stacking lists written as strings. The helpers turn those strings into Stacking
 * values and turn a result back into names, so each case compares text with text and reports its
 * own name on failure. The second test first replays the restacks of a case through follow_restack
 * on the held list, then asks windows_raised_back with the list as changed. A last test checks the
 * kMaxRaisedBack limit on long numeric lists.
 */
#include "desktop/framework/stacking_place.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace pelorin::framework {
namespace {

// Windows are named in the cases; "half" is the window given back.
std::uint32_t id(const std::string& name) {
  // The map is static, so a name keeps one number across every case and test here; numbers start
  // at 1 in the order names are first seen.
  static std::map<std::string, std::uint32_t> ids;
  // The new id is taken from the size before the insert, so the first name gets 1 and the next 2.
  // For a name already known, emplace inserts nothing and the old id is returned.
  return ids.emplace(name, static_cast<std::uint32_t>(ids.size() + 1)).first->second;
}

// "a b@below c@above" (bottom first; a window is in the normal layer unless
// it names another) and the active window ("" none).
Stacking stacking(const std::string& windows, const std::string& active) {
  Stacking s;
  std::istringstream in(windows);
  for (std::string word; in >> word;) {
    // With no '@', at is npos, substr(0, npos) keeps the whole word, and the window never enters
    // layers.
    auto at = word.find('@');
    std::uint32_t window = id(word.substr(0, at));
    s.windows.push_back(window);
    if (at == std::string::npos) continue;
    std::string layer = word.substr(at + 1);
    // A suffix other than "below" or "above" is entered as normal explicitly rather than left out
    // of the map.
    s.layers[window] = layer == "below" ? Layer::below : layer == "above" ? Layer::above : Layer::normal;
  }
  // An empty string leaves active unset instead of naming a window.
  if (!active.empty()) s.active = id(active);
  return s;
}

// Maps each id back to a name by trying a fixed list of known names; an id matching none shows as
// "?". A nullopt result gives the same text the cases use for a place not given back. An empty
// list gives "".
std::string names(const std::optional<std::vector<std::uint32_t>>& raised) {
  if (!raised) return "(left where it is put)";
  static const char* known[] = {"main", "half", "fixture", "other", "new", "pill", "dock", "desk", "low", "low2"};
  std::string out;
  for (auto window : *raised) {
    std::string name = "?";
    for (const char* k : known) {
      // Calling id here gives any known name not seen yet a number of its own, so it never matches
      // a window from the case.
      if (id(k) == window) name = k;
    }
    out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

TEST(StackingPlace, AWindowGivenBackStandsWhereItStoodBelowWhatCameAboveItSince) {
  // An empty raised string means no window is to be raised over the half window after it is
  // raised.
  struct Case {
    const char* name;
    const char* held;  // bottom first
    const char* held_active;
    const char* now;  // the half window may already be listed again (on top) or not yet
    const char* now_active;
    const char* raised;  // after the half window, lowest first
  } cases[] = {
      {"a window activated over it stays above it", "main half fixture", "fixture", "main fixture half", "fixture",
       "fixture"},
      {"not listed again yet: the same", "main half fixture", "fixture", "main fixture", "fixture", "fixture"},
      {"on top with the focus below: on top again", "main half", "main", "main half", "main", ""},
      {"windows above it keep their order; those below stay below", "desk main half other fixture", "fixture",
       "desk main other fixture half", "fixture", "other fixture"},
      {"a window activated since is above it", "main half fixture", "main", "main half fixture", "fixture", "fixture"},
      {"activated since, from below it", "fixture main half", "main", "main half fixture", "fixture", "fixture"},
      {"the same window still active, below it: stays below", "fixture half", "fixture", "fixture half", "fixture", ""},
      {"a window come since is above it", "main half", "main", "main new", "main", "new"},
      {"what was activated above a window above it is above it too", "main half fixture", "fixture",
       "fixture main half", "main", "fixture main"},
      {"the user lowered the window that was above it: the one it covered stays below it", "main half fixture",
       "fixture", "fixture main half", "fixture", ""},
      {"the same, with a window kept below under them", "low@below main half fixture", "fixture",
       "low@below fixture main", "fixture", ""},
      {"windows gone are left out", "main half other fixture", "fixture", "main fixture", "fixture", "fixture"},
      {"its place unknown (not listed when held): left where it is put", "main fixture", "fixture", "main fixture half",
       "fixture", "(left where it is put)"},
      {"no window manager list: left where it is put", "", "", "", "", "(left where it is put)"},
      {"no active window", "main half fixture", "", "main fixture", "", "fixture"},
      {"the active window gone", "main half other", "other", "main new", "", "new"},
      {"no window active any more: a new window under the one it covered stays below it", "main half", "main",
       "new main", "", ""},
      {"a new window the user lowered below the one it covered stays below it", "main half fixture", "fixture",
       "new main fixture", "new", "fixture"},
      {"a new window mapped without the focus below the active one it covered stays below it", "main half", "main",
       "new main", "main", ""},
      {"a desktop window come since, listed at the bottom", "main half fixture", "fixture", "desk main fixture",
       "fixture", "fixture"},
      {"a window kept below come since", "main half fixture", "fixture", "low@below main fixture", "fixture",
       "fixture"},
      {"windows of another layer are left out", "half fixture pill@above", "fixture", "low@below fixture pill@above",
       "low", "fixture"},
      {"its own layer counts: kept below, ordinary windows are left out", "low@below half@below main", "main",
       "low@below low2@below main", "main", "low2"},
      {"listed twice (a broken list): first place counts", "main half fixture half", "main", "main fixture", "main",
       "fixture"},
  };
  // Each case builds fresh Stacking values from its strings. The half window is the one given back
  // in every case.
  for (const auto& c : cases) {
    auto raised = windows_raised_back(id("half"), stacking(c.held, c.held_active), stacking(c.now, c.now_active));
    EXPECT_EQ(names(raised), c.raised) << c.name;
  }
}

TEST(StackingPlace, AWindowRestackedDuringTheHoldIsRaisedOrLoweredPastItToo) {
  struct Case {
    const char* name;
    const char* held;  // bottom first
    const char* held_active;
    const char* restacks;  // "window: order after (bottom first); ..."
    const char* now;
    const char* now_active;
    const char* raised;  // after the half window, lowest first
  } cases[] = {
      {"the window it covered raised over the active one above it, not activated: it stays below the active one",
       "main half fixture", "fixture", "main: fixture main", "fixture main", "fixture", "fixture main"},
      {"the same, with the half window listed again on top", "main half fixture", "fixture", "main: fixture main",
       "fixture main half", "fixture", "fixture main"},
      {"the active window above it lowered under the one it covered: it stays above that one (as without the restack)",
       "main half fixture", "fixture", "fixture: fixture main", "fixture main", "fixture", ""},
      {"a window moved or resized, its place kept: nothing changes", "main half fixture", "fixture",
       "main: main fixture; fixture: main fixture", "main fixture", "fixture", "fixture"},
      {"raised over the window above it, then lowered again: below it", "main half fixture", "fixture",
       "main: fixture main; main: main fixture", "main fixture", "fixture", "fixture"},
      {"raised from below it to between two windows above it", "main half fixture other", "other",
       "main: fixture main other", "fixture main other", "other", "fixture main other"},
      {"a window above it lowered under the one below it", "desk main half fixture other", "fixture",
       "other: other desk main fixture", "other desk main fixture", "fixture", "fixture"},
      {"raised to the top of its layer, under a window kept above", "main half fixture pill@above", "fixture",
       "main: fixture main pill@above", "fixture main pill@above", "fixture", "fixture main"},
      {"a window come since, restacked: placed as any window come since", "main half", "main", "new: new main",
       "new main", "main", ""},
      {"a window gone after its restack is left out", "main half fixture", "fixture", "main: fixture main", "fixture",
       "fixture", "fixture"},
  };
  for (const auto& c : cases) {
    Stacking held = stacking(c.held, c.held_active);
    std::istringstream restacks(c.restacks);
    // Restacks are split on ';', each as "window: order after". For example, "main: fixture main;
    // main: main fixture" replays two restacks of main, one after the other.
    for (std::string restack; std::getline(restacks, restack, ';');) {
      auto colon = restack.find(':');
      std::string window;
      // Reading the name through a stream drops the spaces around it before the colon.
      std::istringstream(restack.substr(0, colon)) >> window;
      // The order after the colon goes through stacking(), so layer suffixes are accepted there,
      // but only the window list is passed on.
      follow_restack(held, id("half"), id(window), stacking(restack.substr(colon + 1), "").windows);
    }
    // The held list, as changed by every restack in turn, is what gets compared with now.
    auto raised = windows_raised_back(id("half"), held, stacking(c.now, c.now_active));
    EXPECT_EQ(names(raised), c.raised) << c.name;
  }
}

TEST(StackingPlace, ALongListIsNotFollowed) {
  // Window 2 is given back. Window 1 stood below it and is active both when held and now, so 1
  // stays below it and bounds the walk.
  Stacking held{{1, 2}, 1};
  Stacking now{{1}, 1};
  // Adds 256 windows above 1. All of them came since, so each one is to be raised: exactly
  // kMaxRaisedBack, which is still returned.
  for (std::uint32_t w = 100; w < 100 + kMaxRaisedBack; ++w) now.windows.push_back(w);
  auto raised = windows_raised_back(2, held, now);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->size(), kMaxRaisedBack);
  // One more window on top makes 257. The walk goes from the top, so the limit is hit before
  // window 1 is reached and nullopt comes back.
  now.windows.push_back(99);
  EXPECT_FALSE(windows_raised_back(2, held, now));
  // Windows below it do not count.
  Stacking below{{}, std::nullopt};
  for (std::uint32_t w = 100; w < 100 + 4 * kMaxRaisedBack; ++w) below.windows.push_back(w);
  below.windows.push_back(2);
  below.windows.push_back(1);
  // The copy drops 2 and 1 from the top and lists 1 again, so 2 is not listed now and its layer
  // comes from the held list.
  Stacking now_below = below;
  now_below.windows.pop_back();
  now_below.windows.pop_back();
  now_below.windows.push_back(1);
  // Walking from the top, 1 was above 2 and is raised. The next window, 1123, stood below 2 and
  // stops the walk, so the 1024 windows below never count toward the limit.
  EXPECT_EQ(windows_raised_back(2, below, now_below), std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace pelorin::framework
