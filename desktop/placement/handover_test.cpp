/*
 * Checks HandoverState's routing and its take-and-place step in-process, then runs the real
 * scripts under /bin/sh. A forked child provides the pid the scripts wait on, and fake executables
 * append their arguments to a log. ScriptRun checks that nothing runs while the child lives, kills
 * it, and returns what the background copy and umount wrote. The remaining tests check that
 * relaunch writes the marker only for a file on the eject volume. They also check that the runtime
 * folder is refused when open to others, reached through a link, or impossible to create.
 */
#include "desktop/placement/handover.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/placement/placement_test_support.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {
namespace {

using namespace placement_test;

TEST(Handover, RoutesFilesByStartUpStateAndHandOver) {
  using Route = HandoverState::Route;
  struct Case {
    bool placed, setup_started, placement_pending;
    Route route;
  };
  // A copy is forwarded whenever one is placed; a file is queued when setup has not started or
  // placement is pending; it opens only when setup has started and nothing is pending.
  const std::vector<Case> cases = {
      {false, false, false, Route::queue}, {false, false, true, Route::queue},   {false, true, true, Route::queue},
      {false, true, false, Route::open},   {true, false, false, Route::forward}, {true, true, true, Route::forward},
      {true, true, false, Route::forward},
  };
  for (const auto& c : cases) {
    HandoverState state;
    std::optional<fs::path> eject;
    if (c.placed) state.take_and_place("/Applications/Pelorin.app", std::nullopt, eject);
    auto decision = state.route({"/a.md"}, c.setup_started, c.placement_pending);
    EXPECT_EQ(decision.route, c.route) << c.placed << c.setup_started << c.placement_pending;
    // Only the queue route stores the file.
    EXPECT_EQ(state.snapshot().size(), c.route == Route::queue ? 1u : 0u);
    if (c.route == Route::forward) {
      EXPECT_EQ(decision.copy, "/Applications/Pelorin.app");
    }
  }
}

TEST(Handover, FilesArrivingAfterTheTakeAreForwardedNotLost) {
  HandoverState state;
  // Both files queue because placement is pending; the first lies under /v.
  state.route({"/v/on-image.md"}, true, true);
  state.route({"/home/u/b.md"}, true, true);
  std::optional<fs::path> eject;
  auto taken = state.take_and_place("/Apps/Pelorin.app", fs::path("/v"), eject);
  EXPECT_EQ(taken, (std::vector<fs::path>{"/v/on-image.md", "/home/u/b.md"}));
  EXPECT_FALSE(eject) << "a queued file lies on the volume";
  // Placement is still pending for a moment, yet the new file goes to the copy.
  auto later = state.route({"/c.md"}, true, true);
  EXPECT_EQ(later.route, HandoverState::Route::forward);
  // A forwarded file is not added to the pending list.
  EXPECT_TRUE(state.snapshot().empty());

  HandoverState clear;
  clear.route({"/home/u/b.md"}, true, true);
  // No queued file lies on /v here, so the volume stays the one to eject.
  clear.take_and_place("/Apps/Pelorin.app", fs::path("/v"), eject);
  EXPECT_EQ(eject, fs::path("/v"));
  EXPECT_EQ(clear.eject_volume(), fs::path("/v"));
}

// The scripts run for real by /bin/sh; the copy's executable and umount are fakes that log.
struct ScriptRun {
  TempDir dir;
  fs::path log = dir.path() / "log";
  fs::path exe = dir.path() / "copy-exe";
  fs::path umount = dir.path() / "umount";
  ScriptRun() {
    write_script(exe, "echo \"copy $*\" >> '" + log.string() + "'\n");
    write_script(umount, "echo \"umount $*\" >> '" + log.string() + "'\n");
  }
  // Runs the script against a waiting process and returns the log once the script has ended.
  std::string run(const std::string& script, const std::vector<std::string>& rest) {
    // The child pauses until killed, giving the script a live pid to wait for.
    pid_t waited = fork();
    if (waited == 0) {
      ::pause();
      _exit(0);
    }
    // The waited pid becomes $0 and the rest become $1 onwards.
    std::vector<std::string> argv = {"/bin/sh", "-c", script, std::to_string(waited)};
    argv.insert(argv.end(), rest.begin(), rest.end());
    pid_t sh = fork();
    if (sh == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv("/bin/sh", args.data());
      // Exiting with _exit when exec fails keeps the child from running the parent's test code.
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms nothing is logged, because the wait loop is still spinning.
    EXPECT_FALSE(fs::exists(log)) << "the script waits for the process to end";
    kill(waited, SIGKILL);
    // Reaping matters: kill -0 still succeeds on an unreaped zombie, so without it the script
    // would keep waiting.
    waitpid(waited, nullptr, 0);
    int status = 0;
    waitpid(sh, &status, 0);
    // The copy is started in the background; give it a moment to log.
    for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read(log);
  }
};

TEST(HandoverScript, StartsTheCopyWithExistingFilesThenUnmounts) {
  ScriptRun s;
  write(s.dir.path() / "a b.md", "");
  std::string a = (s.dir.path() / "a b.md").string();
  std::string log = s.run(handover_script(s.umount),
                          {s.exe.string(), "/Volumes/P", (s.dir.path() / "marker").string(), a, "/gone.md"});
  // The missing file is dropped, and the existing one reaches the copy with its space intact. The
  // marker does not exist, so umount runs.
  EXPECT_EQ(log, "copy " + a + "\numount /Volumes/P\n");
}

TEST(HandoverScript, MarkerKeepsTheVolumeAndNoVolumeMeansNoUnmount) {
  ScriptRun s;
  fs::path marker = s.dir.path() / "marker";
  write(marker, "1");
  // With no files the copy still starts, and the existing marker is deleted instead of unmounting.
  EXPECT_EQ(s.run(handover_script(s.umount), {s.exe.string(), "/Volumes/P", marker.string()}), "copy \n");
  EXPECT_FALSE(fs::exists(marker)) << "the marker is consumed";

  ScriptRun t;
  // An empty volume means no unmount is attempted and the marker path is never consulted.
  EXPECT_EQ(t.run(handover_script(t.umount), {t.exe.string(), "", "/nowhere"}), "copy \n");
}

TEST(ForwardScript, OpensExistingFilesWithTheCopyOnly) {
  ScriptRun s;
  write(s.dir.path() / "n.md", "");
  std::string n = (s.dir.path() / "n.md").string();
  EXPECT_EQ(s.run(forward_script(), {s.exe.string(), "/gone.md", n}), "copy " + n + "\n");
  // Nothing that exists: the copy is not started at all.
  ScriptRun t;
  // This child has already exited and been reaped, so the wait loop ends at once.
  pid_t waited = fork();
  if (waited == 0) _exit(0);
  waitpid(waited, nullptr, 0);
  // Wrapping in single quotes works because forward_script contains none.
  int rc = std::system(
      ("/bin/sh -c '" + forward_script() + "' " + std::to_string(waited) + " " + t.exe.string() + " /gone.md").c_str());
  // The final if with a false condition still leaves status 0.
  EXPECT_EQ(rc, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(t.log));
}

TEST(Relaunch, WritesTheKeepMarkerForAFileOnTheImage) {
  TempDir dir;
  HandoverState state;
  std::vector<std::vector<std::string>> started;
  HandoverContext c{4242, &state, dir.path() / "marker",
                    [&](const std::string&, const std::vector<std::string>& args) { started.push_back(args); }};
  fs::path copy = dir.path() / "Applications" / "Pelorin.app";
  std::optional<fs::path> eject;
  state.take_and_place(copy, fs::path("/Volumes/P"), eject);
  relaunch_copy_with(c, copy, {"/home/u/a.md"});
  // A file outside /Volumes/P writes no marker.
  EXPECT_FALSE(fs::exists(*c.marker));
  relaunch_copy_with(c, copy, {"/home/u/a.md", "/Volumes/P/b.md"});
  EXPECT_EQ(read(*c.marker), "1");
  ASSERT_EQ(started.size(), 2u);
  // No Info.plist exists, so the executable falls back to pelorin; the pid and files follow in
  // forward_script's order.
  EXPECT_EQ(started[1], (std::vector<std::string>{"4242", (copy / "Contents/MacOS/pelorin").string(), "/home/u/a.md",
                                                  "/Volumes/P/b.md"}));
}

TEST(RuntimeFolder, PrivateAndNeverThroughALink) {
  TempDir dir;
  SystemPaths saved = system_paths();
  SystemPaths paths = saved;
  auto with = [&](const fs::path& p) {
    paths.runtime = p;
    set_system_paths(paths);
    return private_runtime_dir();
  };
  EXPECT_EQ(with(dir.path() / "fresh"), dir.path() / "fresh");
  // A freshly created folder has mode 0700.
  EXPECT_EQ(fs::status(dir.path() / "fresh").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "open", fs::perms::owner_all | fs::perms::others_all);
  // A folder that others may enter is refused.
  EXPECT_FALSE(with(dir.path() / "open"));
  fs::create_directory_symlink(dir.path() / "fresh", dir.path() / "link");
  // A link is refused by O_NOFOLLOW even though its target passes every check.
  EXPECT_FALSE(with(dir.path() / "link"));
  // mkdir does not create the missing parent, so no folder is returned.
  EXPECT_FALSE(with(dir.path() / "missing" / "deeper"));
  set_system_paths(saved);
}

}  // namespace
}  // namespace pelorin::desktop
