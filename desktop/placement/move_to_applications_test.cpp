/*
 * Runs move_to_applications_with on a temporary World whose handover start is captured instead of
 * run. It covers a successful move from Downloads, each rejection text, opening an existing copy,
 * the eject choice for a disk image, and two overlapping calls. MoveWorld adds a HandoverState, a
 * switch for the server check and the recorded argument lists. context() builds a fresh
 * MoveContext on each call. server_up is read through this, so a later flip takes effect even for
 * a context already built, while env is copied at build time.
 */
#include "desktop/placement/move_to_applications.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/placement/placement_test_support.h"

namespace pelorin::desktop {
namespace {

using namespace placement_test;

// The command itself, on a temporary world with the script start captured.
struct MoveWorld : World {
  HandoverState state;
  bool server_up = false;
  std::vector<std::vector<std::string>> started;
  MoveContext context() {
    MoveContext c;
    c.bundle = bundle;
    c.target = apps;
    // Home is the temporary folder, so the World's bundle under Downloads classifies as
    // "downloads" and the Volumes folder inside it is the image root.
    c.places = {dir.path(), dir.path() / "Downloads", dir.path() / "Desktop", dir.path() / "Volumes"};
    c.env = env;
    c.renames = renames;
    c.clock = clock;
    c.server_is_up = [this] { return server_up; };
    c.handover.pid = clock.pid;
    c.handover.state = &state;
    c.handover.marker = dir.path() / "marker";
    // Records the arguments in place of starting a process; the script text is ignored.
    c.handover.start_script = [this](const std::string&, const std::vector<std::string>& args) {
      started.push_back(args);
    };
    return c;
  }
};

TEST(MoveCommand, MovesTrashesTheDownloadAndHandsOver) {
  MoveWorld w;
  // Queues one file before the move, so it must show up as the last handover argument.
  w.state.route({"/home/u/a.md"}, true, true);
  auto moved = move_to_applications_with(w.context(), false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, w.copy());
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(w.trashed(), std::vector<std::string>{"Pelorin.app"}) << "the downloaded copy went to the Trash";
  EXPECT_FALSE(fs::exists(w.bundle));
  ASSERT_EQ(w.started.size(), 1u);
  // Pid 4242 from the World's clock, the executable inside the copy, an empty eject since the
  // bundle is not on an image, the marker, then the queued file.
  EXPECT_EQ(w.started[0], (std::vector<std::string>{"4242", (w.copy() / "Contents/MacOS/app.pelorin.desktop").string(),
                                                    "", (w.dir.path() / "marker").string(), "/home/u/a.md"}));
  EXPECT_EQ(w.state.placed_copy(), w.copy());
  // Once the copy is placed, a file arriving later takes the forward route.
  EXPECT_EQ(w.state.route({"/b.md"}, true, true).route, HandoverState::Route::forward);
}

TEST(MoveCommand, Rejections) {
  {
    MoveWorld w;
    auto c = w.context();
    c.bundle.reset();
    EXPECT_EQ(move_to_applications_with(c, false).error(), "Pelorin isn’t running from an app bundle");
  }
  {
    MoveWorld w;
    write(w.dir.path() / "file", "");
    auto c = w.context();
    // A regular file in the middle of the path makes directory creation fail with "Not a
    // directory", and the text is checked verbatim.
    c.target = w.dir.path() / "file" / "Applications";
    EXPECT_EQ(move_to_applications_with(c, false).error(),
              "Couldn’t create " + c.target.string() + ": Not a directory");
  }
  {
    MoveWorld w;
    make_bundle(w.apps, "old");
    // An existing copy plus an answering server is refused; the same call with the server down
    // replaces the copy.
    w.server_up = true;
    EXPECT_EQ(move_to_applications_with(w.context(), false).error(),
              "Pelorin is already open from Applications. Quit it there first (Pelorin menu → Quit), then try again.");
    w.server_up = false;
    EXPECT_TRUE(move_to_applications_with(w.context(), false)) << "not running: the copy is replaced";
    EXPECT_EQ(label_of(w.copy()), "new");
  }
  {
    MoveWorld w;
    // A failed copy with an empty reason still gives the prefix and a trailing ": ", and neither a
    // handover nor a placement happens.
    w.env.copy_bundle = [](const fs::path&, const fs::path&) { return std::optional<std::string>(""); };
    EXPECT_EQ(move_to_applications_with(w.context(), false).error(),
              "Couldn’t copy Pelorin to " + w.apps.string() + ": ");
    EXPECT_TRUE(w.started.empty());
    EXPECT_FALSE(w.state.placed_copy());
  }
}

TEST(MoveCommand, OpenExistingCopiesNothing) {
  MoveWorld w;
  // The server answers, yet the move succeeds: open_existing skips the running check.
  w.server_up = true;
  auto moved = move_to_applications_with(w.context(), true);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(fs::exists(w.copy())) << "nothing copied, even when no copy exists";
  EXPECT_TRUE(fs::exists(w.bundle));
  EXPECT_EQ(w.started.size(), 1u);
}

TEST(MoveCommand, EjectsTheImageUnlessAQueuedFileLiesOnIt) {
  for (bool file_on_image : {false, true}) {
    MoveWorld w;
    fs::path volume = w.dir.path() / "Volumes" / "Pelorin";
    w.bundle = make_bundle(volume, "new");
    // Only the volume folder itself counts as a mounted image, matching the candidate volume_of
    // asks about.
    w.env.mounted_images = [&](const fs::path& p) { return p == volume; };
    w.state.route({file_on_image ? volume / "notes.md" : fs::path("/home/u/a.md")}, true, true);
    ASSERT_TRUE(move_to_applications_with(w.context(), false));
    // Argument 2 is the eject path: the volume when the queued file lies elsewhere, empty when it
    // lies on the image.
    EXPECT_EQ(w.started.at(0).at(2), file_on_image ? "" : volume.string());
    EXPECT_TRUE(w.trashed().empty()) << "an image is unmounted, not trashed";
  }
}

TEST(MoveCommand, OverlappingCallsDoNotDeleteEachOthersCopy) {
  MoveWorld w;
  // Each copy sleeps 200 ms while holding the lock, so the call started 50 ms later must wait for
  // the first to finish.
  w.env.copy_bundle = [](const fs::path& from, const fs::path& to) {
    auto error = copy_bundle(from, to);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return error;
  };
  MoveContext c = w.context();
  // With Downloads pointing elsewhere the bundle has no kind, so the first call does not trash the
  // source the second call copies from.
  c.places.downloads = "/nowhere";  // the source stays for the second call
  std::expected<fs::path, std::string> first, second;
  std::thread a([&] { first = move_to_applications_with(c, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread b([&] { second = move_to_applications_with(c, false); });
  a.join();
  b.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  EXPECT_EQ(label_of(w.copy()), "new");
}

}  // namespace
}  // namespace pelorin::desktop
