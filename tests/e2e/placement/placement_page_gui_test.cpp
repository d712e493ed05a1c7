// The placement page (move.html) in the real placement window, on an X server:
// the texts it shows for each placement reply, what its buttons send, and how
// it shows a rejection. The shell's commands are scripted here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/framework/app.h"
#include "desktop/framework/main_thread.h"
#include "desktop/placement/placement_window.h"
#include "desktop/startup.h"

namespace pelorin::desktop {
namespace {

using framework::App;
using framework::CommandReply;
using framework::Json;

// Set once in main before RUN_ALL_TESTS and used by every helper below; main never resets it,
// because it leaves through std::_Exit.
App* the_app = nullptr;

// The scripted commands: the reply to placement_info and move_to_applications, and what was sent.
CommandReply info_reply{true, Json({{"kind", nullptr}}), ""};
// Returned by the scripted move_to_applications after held_move.wait() lets go; each test sets it
// before pressing the go button.
CommandReply move_reply{true, Json("/Applications/Pelorin.app"), ""};
// Filled through call_on_main from the invoke callback and read by the tests while they pump the
// main context. open_page clears it, so calls[0] is the page's placement_info and calls[1] is the
// first button command.
std::vector<std::pair<std::string, Json>> calls;  // main thread

// A move the test holds: the scripted command waits until it is let go, at
// most 5 s, so that a command run on the main thread cannot hang the test.
struct HeldMove {
  std::mutex mutex;
  std::condition_variable let_go;
  // Set by the test through set_hold; when false, wait returns at once and the scripted move
  // replies straight away.
  bool hold = false;
  // True only while a command thread is blocked inside wait, so the test can tell that the move
  // was still running when the window changed.
  bool running = false;

  // Runs on the command's own thread, not the main loop. The predicate form returns at once if
  // set_hold(false) came first, and it ignores spurious wakeups. After the 5 s limit the move
  // replies anyway, holding or not.
  void wait() {
    std::unique_lock lock(mutex);
    if (!hold) return;
    running = true;
    let_go.wait_for(lock, std::chrono::seconds(5), [this] { return !hold; });
    running = false;
  }
  // Notifies under the lock. set_hold(true) must come before the click, or the command may already
  // have passed wait and replied.
  void set_hold(bool on) {
    std::lock_guard lock(mutex);
    hold = on;
    let_go.notify_all();
  }
  bool is_running() {
    std::lock_guard lock(mutex);
    return running;
  }
} held_move;

// Dispatches at most one pending GLib event per turn without blocking and sleeps 2 ms when none
// was ready, so it polls without spinning. It returns false once the limit passes. With a
// predicate that is always false it is simply a timed pump, as in the 100, 200 and 300 ms waits
// below.
template <typename Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The page's callback sets result and finished, which pump_until polls while dispatching events.
// It returns nullopt after 10 s or on an empty result. Json::parse with allow_exceptions=false
// yields a discarded value instead of throwing on bad text.
std::optional<Json> evaluate(const std::string& body) {
  bool finished = false;
  std::optional<std::string> result;
  the_app->evaluate(kPlacementLabel, body, [&](std::optional<std::string> r) {
    result = std::move(r);
    finished = true;
  });
  if (!pump_until([&] { return finished; }) || !result) return std::nullopt;
  return Json::parse(*result, nullptr, false);
}

// Default values (empty strings, not disabled) are what texts() returns when the page cannot be
// read, so comparisons then fail instead of crashing.
struct Texts {
  std::string title, why, where, go, err;
  bool go_disabled = false;
  bool stay_disabled = false;
};

// One script reads every element at once. Note that "go" is the text of the element 'go-label',
// while "disabled" is read from the button 'go' itself. The braced initializer relies on the field
// order title, why, where, go, err, go_disabled, stay_disabled.
Texts texts() {
  auto j = evaluate(R"(const t = id => document.getElementById(id).textContent;
    return {title: t('title'), why: t('why'), where: t('where'), go: t('go-label'), err: t('err'),
            disabled: document.getElementById('go').disabled, stay: document.getElementById('stay').disabled};)");
  if (!j || !j->is_object()) return {};
  return {(*j)["title"], (*j)["why"], (*j)["where"], (*j)["go"], (*j)["err"], (*j)["disabled"], (*j)["stay"]};
}

// What the placement window shows on the X server now: its pixels, or empty.
std::string window_pixels() {
  // Empty when the placement window does not exist, so callers get empty pixels.
  auto id = the_app->native_window(kPlacementLabel);
  if (!id) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  // The window may be unmapped or gone between the two X calls. The trap swallows the resulting X
  // errors instead of letting GDK's default handler end the process.
  gdk_x11_display_error_trap_push(gdk);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  // Only a viewable window is captured: reading an unmapped window would fail with an X error
  // instead of giving contents.
  if (XGetWindowAttributes(display, *id, &attributes) && attributes.map_state == IsViewable) {
    image = XGetImage(display, *id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!image) return {};
  // Copies the whole buffer including row padding, for example 1600 bytes per row for a
  // 400-pixel-wide 32-bit image. Two captures are equal only when every byte matches.
  std::string pixels(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return pixels;
}

// The window's pixels once they have stayed the same for 200 ms.
std::string settled_pixels() {
  // std::exchange stores the new capture and returns the previous one, so each check compares two
  // captures taken 200 ms apart. It stops when they match and are non-empty. After 10 s it returns
  // the latest capture, which may still be changing or empty.
  std::string last = window_pixels();
  pump_until([&] {
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    std::string now = window_pixels();
    return std::exchange(last, now) == now && !now.empty();
  });
  return last;
}

// Also expected when there is no kind or no reply at all, because the page then falls back to the
// disk-image wording.
const char* k_why_dmg =
    "Pelorin is running from the disk image. Move it to Applications so it can keep itself up to date and start "
    "again after a restart.";

// Opens the placement window and waits until the page has asked for its info.
void open_page() {
  // Cleared first so that front() is the first command of this window's page, not one left from an
  // earlier window.
  calls.clear();
  create_placement_window(*the_app);
  // Both conditions are needed: readyState can already be "complete" before the page script has
  // sent placement_info.
  ASSERT_TRUE(pump_until([] {
    auto state = evaluate("return document.readyState");
    return state == Json("complete") && !calls.empty();
  })) << "the page did not load or did not ask for its placement";
  // Gives the page time to handle the info reply before the test reads its texts. A failed ASSERT
  // above returns only from open_page; the calling test goes on with the failure recorded.
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(calls.front().first, "placement_info");
}

class PlacementPage : public ::testing::Test {
 protected:
  // Destroys the window and waits until it is gone, so the next test's create_placement_window
  // builds a fresh page that asks for its info again.
  void TearDown() override {
    the_app->destroy(kPlacementLabel);
    pump_until([] { return !the_app->has_window(kPlacementLabel); });
  }
};

// Each case sets info_reply before open_page, because the page requests placement_info as it
// loads. Only title, why, where and the go label are checked here.
TEST_F(PlacementPage, TextsForEachReply) {
  struct Case {
    const char* name;
    CommandReply reply;
    Texts shown;
  };
  // Builds a successful placement reply with all five fields the page reads.
  auto info = [](const char* kind, const char* target, bool exists, bool running, bool ejects) {
    return CommandReply{true,
                        Json({{"kind", kind}, {"target", target}, {"exists", exists}, {"running", running},
                              {"ejects", ejects}}),
                        ""};
  };
  // The expected texts show the rules. A missing kind and a failed reply give the same generic
  // /Applications text. A home target such as /Users/ann/Applications or /home/ann/Applications is
  // shown as ~/Applications, while /opt/Apps is shown verbatim. exists adds the Trash clause,
  // ejects adds the eject clause, and running switches to the open-existing wording.
  const std::vector<Case> cases = {
      {"outside a bundle", {true, Json({{"kind", nullptr}}), ""},
       {"Move Pelorin to Applications", k_why_dmg, "It goes to /Applications, then Pelorin opens from there.",
        "Move to Applications"}},
      {"no answer", {false, nullptr, "broken"},
       {"Move Pelorin to Applications", k_why_dmg, "It goes to /Applications, then Pelorin opens from there.",
        "Move to Applications"}},
      {"image, fresh", info("dmg", "/Applications", false, false, true),
       {"Move Pelorin to Applications", k_why_dmg,
        "It goes to Applications, then Pelorin opens from there and the disk image is ejected.",
        "Move to Applications"}},
      {"drive, older copy in the home folder", info("drive", "/Users/ann/Applications", true, false, false),
       {"Move Pelorin to Applications",
        "Pelorin is running from an external drive. Move it to Applications so it can keep itself up to date and "
        "start again after a restart.",
        "It goes to ~/Applications, replacing the older copy there (moved to the Trash), then Pelorin opens from "
        "there.",
        "Move to Applications"}},
      {"downloads", info("downloads", "/home/ann/Applications", true, false, true),
       {"Move Pelorin to Applications",
        "Pelorin is running from your Downloads folder. Move it to Applications so it can keep itself up to date "
        "and start again after a restart.",
        "It goes to ~/Applications, replacing the older copy there (moved to the Trash), then Pelorin opens from "
        "there and the disk image is ejected.",
        "Move to Applications"}},
      {"translocated, other target", info("translocated", "/opt/Apps", false, false, false),
       {"Move Pelorin to Applications",
        "macOS is running Pelorin from a temporary copy, because it was opened before it was moved. Move it to "
        "Applications so it can keep itself up to date.",
        "It goes to /opt/Apps, then Pelorin opens from there.", "Move to Applications"}},
      {"already running in Applications", info("dmg", "/Applications", true, true, true),
       {"Pelorin is already in Applications",
        "A copy in Applications is already running. Open that one: it keeps itself up to date, so this download "
        "isn’t needed.",
        "Opens Applications/Pelorin.app and ejects this disk image.", "Open Pelorin from Applications"}},
      {"already running, nothing to eject", info("drive", "/Applications", true, true, false),
       {"Pelorin is already in Applications",
        "A copy in Applications is already running. Open that one: it keeps itself up to date, so this download "
        "isn’t needed.",
        "Opens Applications/Pelorin.app.", "Open Pelorin from Applications"}},
  };
  // TearDown runs once per test, not once per case, so each case closes its own window before the
  // next one opens.
  for (const auto& c : cases) {
    info_reply = c.reply;
    open_page();
    Texts t = texts();
    EXPECT_EQ(t.title, c.shown.title) << c.name;
    EXPECT_EQ(t.why, c.shown.why) << c.name;
    EXPECT_EQ(t.where, c.shown.where) << c.name;
    EXPECT_EQ(t.go, c.shown.go) << c.name;
    the_app->destroy(kPlacementLabel);
    pump_until([] { return !the_app->has_window(kPlacementLabel); });
  }
}

// With running true, the go button asks to open the existing copy. After a successful reply it
// stays on "Opening Pelorin…" and disabled.
TEST_F(PlacementPage, OpeningTheRunningCopySendsOpenExisting) {
  info_reply = {true, Json({{"kind", "dmg"}, {"target", "/Applications"}, {"exists", true}, {"running", true},
                            {"ejects", true}}), ""};
  move_reply = {true, Json("/Applications/Pelorin.app"), ""};
  open_page();
  evaluate("document.getElementById('go').click(); return 1");
  ASSERT_TRUE(pump_until([] { return calls.size() == 2; }));
  EXPECT_EQ(calls[1].first, "move_to_applications");
  EXPECT_EQ(calls[1].second, Json({{"openExisting", true}}));
  // Polled, because the reply reaches the page asynchronously after the command returns.
  ASSERT_TRUE(pump_until([] { return texts().go == "Opening Pelorin…"; }));
  EXPECT_TRUE(texts().go_disabled) << "the button stays busy until the shell quits";
}

// The move is held so the test can look at the page and the screen while the command is still
// blocked.
TEST_F(PlacementPage, DuringAMoveTheWindowShowsItAndOpeningWithoutMovingIsOff) {
  info_reply = {true, Json({{"kind", "downloads"}, {"target", "/Applications"}, {"exists", false},
                            {"running", false}, {"ejects", false}}), ""};
  move_reply = {true, Json("/Applications/Pelorin.app"), ""};
  open_page();
  // The baseline must be settled, so that a later difference comes from the move and not from the
  // page still drawing itself.
  std::string before = settled_pixels();
  ASSERT_FALSE(before.empty()) << "the placement window cannot be read";
  // Set before the click so that the command thread blocks in wait.
  held_move.set_hold(true);
  evaluate("document.getElementById('go').click(); return 1");

  // The page and the window itself show the move while the command still runs.
  bool shown = pump_until([&] {
    Texts t = texts();
    // Comparing pixels as well proves the window was repainted on screen, not only that the DOM
    // changed.
    return t.go == "Moving…" && t.stay_disabled && window_pixels() != before;
  });
  // Read after the poll ends: true means the command was still blocked when the window changed.
  // The 5 s cap in wait bounds how long this can hold.
  EXPECT_TRUE(held_move.is_running()) << "the move was over before the window showed it";
  EXPECT_TRUE(shown) << "the window did not show the move while it ran";
  // Clicking "stay" during the move must send nothing, so calls stays at 2 (info and move) after
  // the 300 ms pump.
  evaluate("document.getElementById('stay').click(); return 1");
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(calls.size(), 2u) << "Open without moving was sent during the move";

  // Releasing the hold lets the command return the successful move_reply, which switches the page
  // to "Opening Pelorin…".
  held_move.set_hold(false);
  ASSERT_TRUE(pump_until([] { return texts().go == "Opening Pelorin…"; }));
  EXPECT_TRUE(texts().stay_disabled) << "this copy is about to hand over";
  evaluate("document.getElementById('stay').click(); return 1");
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(calls.size(), 2u) << "Open without moving was sent after the move";
}

// A failed reply carries its reason as the error text; the page shows it and re-enables both
// buttons.
TEST_F(PlacementPage, ARejectionIsShownAndTheButtonWorksAgain) {
  info_reply = {true, Json({{"kind", "downloads"}, {"target", "/Applications"}, {"exists", false},
                            {"running", false}, {"ejects", false}}), ""};
  const std::string reason = "Couldn’t copy Pelorin to /Applications: the copy is incomplete (no Contents/Info.plist)";
  move_reply = {false, nullptr, reason};
  open_page();
  evaluate("document.getElementById('go').click(); return 1");
  ASSERT_TRUE(pump_until([] { return calls.size() == 2; }));
  // openExisting is false because the info reply says the copy in Applications is not running.
  EXPECT_EQ(calls[1].second, Json({{"openExisting", false}}));
  ASSERT_TRUE(pump_until([&] { return texts().err == reason; }));
  Texts t = texts();
  EXPECT_FALSE(t.go_disabled);
  EXPECT_FALSE(t.stay_disabled) << "after a failed move the user may open the app where it is";
  EXPECT_EQ(t.go, "Move to Applications");

  // A second press clears the old text and tries again.
  move_reply = {true, Json("/Applications/Pelorin.app"), ""};
  // The success reply set just above makes this third command clear err and show "Opening
  // Pelorin…".
  evaluate("document.getElementById('go').click(); return 1");
  ASSERT_TRUE(pump_until([] { return texts().go == "Opening Pelorin…"; }));
  EXPECT_EQ(texts().err, "");
  EXPECT_EQ(calls.size(), 3u);
}

// No info_reply is set here, so the page gets whatever reply an earlier test left in the global.
TEST_F(PlacementPage, OpenWithoutMovingContinuesAndAShownWindowIsReused) {
  open_page();
  evaluate("document.getElementById('stay').click(); return 1");
  ASSERT_TRUE(pump_until([] { return calls.size() == 2; }));
  EXPECT_EQ(calls[1].first, "placement_continue");
  // Calling this while the window exists keeps one window with that label, as the count checks.
  create_placement_window(*the_app);
  auto labels = the_app->window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), kPlacementLabel), 1);
}

}  // namespace
}  // namespace pelorin::desktop

int main(int argc, char** argv) {
  using namespace pelorin::desktop;
  ::testing::InitGoogleTest(&argc, argv);
  // The context holds the pages and the access rules that the config below refers to.
  auto context = build_app_context(EmbeddedPageSet());
  if (!context) return 1;
  // Static storage keeps the context alive for as long as the app runs, and std::_Exit never
  // destroys it.
  static auto the_context = std::make_unique<AppContext>(std::move(*context));
  pelorin::framework::AppConfig config;
  config.identifier = "app.pelorin.desktop.placementtest";
  config.product_name = "Pelorin";
  config.pages = page_lookup_for(*the_context->pages);
  // The placement window shows app-local pages only: no server is needed.
  config.access = access_check_for(the_context->access, [] { return std::optional<std::string>(); });
  config.window_state = false;
  config.invoke = [](App&, const pelorin::framework::CallSite& site, std::string_view command,
                     const Json& args) -> std::optional<CommandReply> {
    // Commands from other windows get nullopt, and so do unknown commands (see the final return).
    if (site.window_label != kPlacementLabel) return std::nullopt;
    // Recorded on the main thread, where the tests read them (this runs on a thread of its own).
    pelorin::framework::call_on_main([&] {
      calls.emplace_back(std::string(command), args);
      return true;
    });
    if (command == "placement_info") return info_reply;
    if (command == "move_to_applications") {
      // Blocks only this command's thread, so the main loop keeps drawing the page during a held
      // move.
      held_move.wait();
      return move_reply;
    }
    // Acknowledged with a null payload; the test checks only that the command was sent.
    if (command == "placement_continue") return CommandReply{true, nullptr, ""};
    return std::nullopt;
  };
  auto app = App::create(std::move(config));
  // Fails when no display is available; the process exits 1 before any test runs.
  if (!app) {
    std::fprintf(stderr, "no display: %s\n", app.error().c_str());
    return 1;
  }
  the_app = app->get();
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // Output is flushed first because std::_Exit skips static destructors and atexit handlers,
  // including those that would flush output.
  std::_Exit(status);
}
