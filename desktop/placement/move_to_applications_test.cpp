#include "desktop/placement/move_to_applications.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/system_paths.h"
#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

using ::pelorin::test_support::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void write_script(const fs::path& p, const std::string& body) {
  write(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

std::string plist(const std::string& exe_entry) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + exe_entry +
         "  <key>CFBundleName</key>\n  <string>Pelorin</string>\n</dict>\n</plist>\n";
}

// A bundle {dir}/Pelorin.app whose executable prints `label`.
fs::path make_bundle(const fs::path& dir, const std::string& label) {
  fs::path bundle = dir / "Pelorin.app";
  write(bundle / "Contents" / "Info.plist",
        plist("  <key>CFBundleExecutable</key>\n  <string>app.pelorin.desktop</string>\n"));
  write(bundle / "Contents" / "MacOS" / "app.pelorin.desktop", label);
  return bundle;
}

std::string label_of(const fs::path& bundle) { return read(bundle / "Contents" / "MacOS" / "app.pelorin.desktop"); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A temporary world: a source bundle, an applications folder, a Trash.
struct World {
  TempDir dir;
  fs::path apps = dir.path() / "Applications";
  fs::path trash = dir.path() / "Trash";
  fs::path bundle;
  PlacementEnv env;
  CopyRenames renames = real_copy_renames();
  CopyClock clock{4242, 77};

  World() {
    bundle = make_bundle(dir.path() / "Downloads", "new");
    fs::create_directories(apps);
    fs::create_directories(trash);
    env.home = dir.path();
    env.copy_bundle = copy_bundle;
    env.move_to_trash = [this](const fs::path& p, const std::string& name) {
      return move_to_trash_in(trash, p, name, 1700000000);
    };
    env.original_bundle_path = [](const fs::path&) { return std::nullopt; };
    env.strip_quarantine = strip_quarantine;
    env.mounted_images = [](const fs::path&) { return false; };
  }
  fs::path copy() const { return apps / "Pelorin.app"; }
  std::optional<std::string> install() { return install_copy(bundle, copy(), std::nullopt, env, renames, clock); }
  std::vector<std::string> trashed() { return names_in(trash / "files"); }
};

TEST(CopyProcedure, FreshInstallPutsTheCopyInPlace) {
  World w;
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"});
  EXPECT_TRUE(w.trashed().empty());
  EXPECT_EQ(label_of(w.bundle), "new") << "the source stays";
}

TEST(CopyProcedure, UpdateExchangesAndTrashesTheOldCopy) {
  World w;
  make_bundle(w.apps, "old");
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"});
  ASSERT_EQ(w.trashed(), std::vector<std::string>{"Pelorin.app"});
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin.app"), "old");
  std::string info = read(w.trash / "info" / "Pelorin.app.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + w.apps.string() + "/.Pelorin.app.new-4242\nDeletionDate="),
            std::string::npos)
      << info;

  // The next update finds the name taken and uses the seconds stamp.
  make_bundle(w.dir.path() / "Downloads", "newer");
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(w.trashed(), (std::vector<std::string>{"Pelorin 1700000000.app", "Pelorin.app"}));
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin 1700000000.app"), "new");
}

TEST(CopyProcedure, WithoutExchangeTheOldCopyGoesAsideFirst) {
  World w;
  make_bundle(w.apps, "old");
  std::vector<std::string> renamed;
  w.renames.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };
  w.renames.rename = [&](const fs::path& from, const fs::path& to) {
    renamed.push_back(from.filename().string() + " -> " + to.filename().string());
    return real_copy_renames().rename(from, to);
  };
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(renamed, (std::vector<std::string>{"Pelorin.app -> .Pelorin.app.old-4242-77",
                                               ".Pelorin.app.new-4242 -> Pelorin.app"}));
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"});
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin.app"), "old");
}

TEST(CopyProcedure, FailedRenamesPutTheOldCopyBackOrSayWhereBothAre) {
  for (bool back_fails : {false, true}) {
    World w;
    make_bundle(w.apps, "old");
    w.renames.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };
    int calls = 0;
    w.renames.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
      ++calls;
      if (calls == 2) return std::make_error_code(std::errc::permission_denied);
      if (calls == 3 && back_fails) return std::make_error_code(std::errc::io_error);
      return real_copy_renames().rename(from, to);
    };
    auto reason = w.install();
    ASSERT_TRUE(reason);
    fs::path aside = w.apps / ".Pelorin.app.old-4242-77";
    fs::path temp = w.apps / ".Pelorin.app.new-4242";
    if (!back_fails) {
      EXPECT_EQ(*reason, "couldn’t put the copy in place: Permission denied");
      EXPECT_EQ(label_of(w.copy()), "old");
      EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"}) << "the temporary copy is deleted";
    } else {
      EXPECT_EQ(*reason, "couldn’t put the copy in place (Permission denied) nor the old one back (Input/output "
                         "error): the old copy is at " + aside.string() + ", the new one at " + temp.string());
      EXPECT_EQ(label_of(aside), "old");
      EXPECT_EQ(label_of(temp), "new");
      EXPECT_FALSE(fs::exists(w.copy()));
    }
    EXPECT_TRUE(w.trashed().empty());
  }
}

TEST(CopyProcedure, LeftoversOfEarlierRunsAreCleared) {
  World w;
  make_bundle(w.apps, "old");
  make_bundle(w.dir.path() / "x", "stale-new");
  fs::rename(w.dir.path() / "x" / "Pelorin.app", w.apps / ".Pelorin.app.new-1");
  make_bundle(w.dir.path() / "y", "stale-old");
  fs::rename(w.dir.path() / "y" / "Pelorin.app", w.apps / ".Pelorin.app.old-1-2");
  write(w.apps / ".Other.app.new-1" / "keep", "");
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(names_in(w.apps), (std::vector<std::string>{".Other.app.new-1", "Pelorin.app"}));
  EXPECT_EQ(w.trashed(), (std::vector<std::string>{"Pelorin 1700000000.app", "Pelorin.app"}));
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin 1700000000.app"), "stale-old");
}

TEST(CopyProcedure, CopyFailuresAndIncompleteCopies) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const fs::path&, const fs::path&)> copy;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"copy fails", [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         fs::create_directories(to);
         return "disk full";
       }, "disk full"},
      {"no Info.plist", [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         fs::create_directories(to / "Contents" / "MacOS");
         return std::nullopt;
       }, "the copy is incomplete (no Contents/Info.plist)"},
      {"no executable", [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         write(to / "Contents" / "Info.plist", plist(""));
         return std::nullopt;
       }, "the copy is incomplete (no Contents/MacOS/pelorin)"},
  };
  for (const auto& c : cases) {
    World w;
    make_bundle(w.apps, "old");
    w.env.copy_bundle = c.copy;
    EXPECT_EQ(w.install(), c.reason) << c.name;
    EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"}) << c.name;
    EXPECT_EQ(label_of(w.copy()), "old") << c.name;
  }
}

TEST(CopyProcedure, CpErrorTextIsItsTrimmedStandardError) {
  TempDir dir;
  SystemPaths saved = system_paths();
  SystemPaths paths = saved;
  paths.cp = dir.path() / "cp";
  write_script(paths.cp, "echo '  cp: cannot stat: nope  ' >&2\nexit 1\n");
  set_system_paths(paths);
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "cp: cannot stat: nope");
  write_script(paths.cp, "exit 1\n");
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "");
  paths.cp = dir.path() / "missing";
  set_system_paths(paths);
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "No such file or directory");
  set_system_paths(saved);
}

TEST(CopyProcedure, ExecutableNameRule) {
  struct Case {
    const char* entry;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"<key>CFBundleExecutable</key><string>app.pelorin.desktop</string>", "app.pelorin.desktop"},
      {"<key>CFBundleExecutable</key>\n<string>x\n\n</string>", "x"},
      {"", "pelorin"},
      {"<key>CFBundleExecutable</key><string>a/b</string>", "pelorin"},
      {"<key>CFBundleExecutable</key><string>.</string>", "pelorin"},
      {"<key>CFBundleExecutable</key><string>..</string>", "pelorin"},
      {"<key>CFBundleExecutable</key><string></string>", "pelorin"},
      {"<key>CFBundleExecutable</key><integer>3</integer>", "pelorin"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write(dir.path() / "Info.plist", plist(c.entry));
    EXPECT_EQ(bundle_executable_name(dir.path() / "Info.plist"), c.name) << c.entry;
  }
  write(dir.path() / "Info.plist", "not xml");
  EXPECT_EQ(bundle_executable_name(dir.path() / "Info.plist"), "pelorin");
  EXPECT_EQ(bundle_executable_name(dir.path() / "missing"), "pelorin");
  EXPECT_EQ(bundle_app_name("/x/Pelorin.app"), "Pelorin");
  EXPECT_EQ(bundle_app_name("/x/My App.app"), "My App");
  EXPECT_EQ(bundle_app_name("/"), "Pelorin");
}

TEST(Trash, NamesTriedInOrderAndGivesUpAfterAHundred) {
  TempDir dir;
  fs::path trash = dir.path() / "Trash";
  auto item = [&](const std::string& label) {
    fs::path p = dir.path() / "items" / label;
    write(p / "f", label);
    return p;
  };
  EXPECT_TRUE(move_to_trash_in(trash, item("a"), "Pelorin", 5));
  EXPECT_TRUE(move_to_trash_in(trash, item("b"), "Pelorin", 5));
  EXPECT_TRUE(move_to_trash_in(trash, item("c"), "Pelorin", 5));
  EXPECT_EQ(names_in(trash / "files"), (std::vector<std::string>{"Pelorin 5-2.app", "Pelorin 5.app", "Pelorin.app"}));
  EXPECT_EQ(names_in(trash / "info"), (std::vector<std::string>{"Pelorin 5-2.app.trashinfo",
                                                                 "Pelorin 5.app.trashinfo", "Pelorin.app.trashinfo"}));
  for (int i = 3; i < 100; ++i) fs::create_directory(trash / "files" / ("Pelorin 5-" + std::to_string(i) + ".app"));
  fs::path last = item("d");
  EXPECT_FALSE(move_to_trash_in(trash, last, "Pelorin", 5));
  EXPECT_TRUE(fs::exists(last));
  EXPECT_EQ(names_in(trash / "info").size(), 3u) << "no info entry is left for a failed move";
}

TEST(Trash, AFreshAccountGetsATrashForThisUserAlone) {
  TempDir dir;
  fs::path share = dir.path() / "home" / ".local" / "share";
  fs::path trash = share / "Trash";
  fs::path old_copy = dir.path() / "Applications" / "Pelorin.app";
  write(old_copy / "Contents" / "Info.plist", "old");
  ASSERT_TRUE(move_to_trash_in(trash, old_copy, "Pelorin", 1700000000));
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_EQ(read(trash / "files" / "Pelorin.app" / "Contents" / "Info.plist"), "old");
  EXPECT_EQ(read(trash / "info" / "Pelorin.app.trashinfo").rfind("[Trash Info]\nPath=" + old_copy.string() + "\n", 0),
            0u);
  for (const fs::path& made : {share.parent_path(), share, trash, trash / "files", trash / "info"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }

  // A Trash that cannot be made: the path stays where it is (the caller then deletes it).
  fs::path blocked = dir.path() / "blocked";
  write(blocked, "a file where the Trash would go");
  fs::path other = dir.path() / "other.app";
  write(other / "f", "x");
  EXPECT_FALSE(move_to_trash_in(blocked / "Trash", other, "Pelorin", 1700000000));
  EXPECT_TRUE(fs::exists(other / "f"));
}

TEST(Quarantine, StrippedFromTheWholeTree) {
  TempDir dir;
  fs::path bundle = make_bundle(dir.path(), "x");
  fs::path exe = bundle / "Contents" / "MacOS" / "app.pelorin.desktop";
  if (::setxattr(bundle.c_str(), kQuarantineAttribute, "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ::setxattr(exe.c_str(), kQuarantineAttribute, "1", 1, 0);
  EXPECT_FALSE(strip_quarantine(exe)) << "not a folder";
  EXPECT_TRUE(strip_quarantine(bundle));
  EXPECT_LT(::getxattr(exe.c_str(), kQuarantineAttribute, nullptr, 0), 0);
  EXPECT_FALSE(strip_quarantine(dir.path() / "missing"));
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
    pid_t waited = fork();
    if (waited == 0) {
      ::pause();
      _exit(0);
    }
    std::vector<std::string> argv = {"/bin/sh", "-c", script, std::to_string(waited)};
    argv.insert(argv.end(), rest.begin(), rest.end());
    pid_t sh = fork();
    if (sh == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv("/bin/sh", args.data());
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(log)) << "the script waits for the process to end";
    kill(waited, SIGKILL);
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
  EXPECT_EQ(log, "copy " + a + "\numount /Volumes/P\n");
}

TEST(HandoverScript, MarkerKeepsTheVolumeAndNoVolumeMeansNoUnmount) {
  ScriptRun s;
  fs::path marker = s.dir.path() / "marker";
  write(marker, "1");
  EXPECT_EQ(s.run(handover_script(s.umount), {s.exe.string(), "/Volumes/P", marker.string()}), "copy \n");
  EXPECT_FALSE(fs::exists(marker)) << "the marker is consumed";

  ScriptRun t;
  EXPECT_EQ(t.run(handover_script(t.umount), {t.exe.string(), "", "/nowhere"}), "copy \n");
}

TEST(ForwardScript, OpensExistingFilesWithTheCopyOnly) {
  ScriptRun s;
  write(s.dir.path() / "n.md", "");
  std::string n = (s.dir.path() / "n.md").string();
  EXPECT_EQ(s.run(forward_script(), {s.exe.string(), "/gone.md", n}), "copy " + n + "\n");
  // Nothing that exists: the copy is not started at all.
  ScriptRun t;
  pid_t waited = fork();
  if (waited == 0) _exit(0);
  waitpid(waited, nullptr, 0);
  int rc = std::system(("/bin/sh -c '" + forward_script() + "' " + std::to_string(waited) + " " + t.exe.string() +
                        " /gone.md")
                           .c_str());
  EXPECT_EQ(rc, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(t.log));
}

// The command itself, on a temporary world with the script start captured.
struct MoveWorld : World {
  HandoverState state;
  bool server_up = false;
  std::vector<std::vector<std::string>> started;
  MoveContext context() {
    MoveContext c;
    c.bundle = bundle;
    c.target = apps;
    c.places = {dir.path(), dir.path() / "Downloads", dir.path() / "Desktop", dir.path() / "Volumes"};
    c.env = env;
    c.renames = renames;
    c.clock = clock;
    c.server_is_up = [this] { return server_up; };
    c.state = &state;
    c.marker = dir.path() / "marker";
    c.start_script = [this](const std::string&, const std::vector<std::string>& args) { started.push_back(args); };
    return c;
  }
};

TEST(MoveCommand, MovesTrashesTheDownloadAndHandsOver) {
  MoveWorld w;
  w.state.route({"/home/u/a.md"}, true, true);
  auto moved = move_to_applications_with(w.context(), false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, w.copy());
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(w.trashed(), std::vector<std::string>{"Pelorin.app"}) << "the downloaded copy went to the Trash";
  EXPECT_FALSE(fs::exists(w.bundle));
  ASSERT_EQ(w.started.size(), 1u);
  EXPECT_EQ(w.started[0], (std::vector<std::string>{"4242", (w.copy() / "Contents/MacOS/app.pelorin.desktop").string(),
                                                    "", (w.dir.path() / "marker").string(), "/home/u/a.md"}));
  EXPECT_EQ(w.state.placed_copy(), w.copy());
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
    c.target = w.dir.path() / "file" / "Applications";
    EXPECT_EQ(move_to_applications_with(c, false).error(),
              "Couldn’t create " + c.target.string() + ": Not a directory");
  }
  {
    MoveWorld w;
    make_bundle(w.apps, "old");
    w.server_up = true;
    EXPECT_EQ(move_to_applications_with(w.context(), false).error(),
              "Pelorin is already open from Applications. Quit it there first (Pelorin menu → Quit), then try again.");
    w.server_up = false;
    EXPECT_TRUE(move_to_applications_with(w.context(), false)) << "not running: the copy is replaced";
    EXPECT_EQ(label_of(w.copy()), "new");
  }
  {
    MoveWorld w;
    w.env.copy_bundle = [](const fs::path&, const fs::path&) { return std::optional<std::string>(""); };
    EXPECT_EQ(move_to_applications_with(w.context(), false).error(),
              "Couldn’t copy Pelorin to " + w.apps.string() + ": ");
    EXPECT_TRUE(w.started.empty());
    EXPECT_FALSE(w.state.placed_copy());
  }
}

TEST(MoveCommand, OpenExistingCopiesNothing) {
  MoveWorld w;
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
    w.env.mounted_images = [&](const fs::path& p) { return p == volume; };
    w.state.route({file_on_image ? volume / "notes.md" : fs::path("/home/u/a.md")}, true, true);
    ASSERT_TRUE(move_to_applications_with(w.context(), false));
    EXPECT_EQ(w.started.at(0).at(2), file_on_image ? "" : volume.string());
    EXPECT_TRUE(w.trashed().empty()) << "an image is unmounted, not trashed";
  }
}

TEST(MoveCommand, OverlappingCallsDoNotDeleteEachOthersCopy) {
  MoveWorld w;
  w.env.copy_bundle = [](const fs::path& from, const fs::path& to) {
    auto error = copy_bundle(from, to);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return error;
  };
  MoveContext c = w.context();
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

TEST(Relaunch, WritesTheKeepMarkerForAFileOnTheImage) {
  MoveWorld w;
  std::optional<fs::path> eject;
  w.state.take_and_place(w.copy(), fs::path("/Volumes/P"), eject);
  MoveContext c = w.context();
  relaunch_copy_with(c, w.copy(), {"/home/u/a.md"});
  EXPECT_FALSE(fs::exists(*c.marker));
  relaunch_copy_with(c, w.copy(), {"/home/u/a.md", "/Volumes/P/b.md"});
  EXPECT_EQ(read(*c.marker), "1");
  ASSERT_EQ(w.started.size(), 2u);
  EXPECT_EQ(w.started[1], (std::vector<std::string>{"4242", (w.copy() / "Contents/MacOS/pelorin").string(),
                                                    "/home/u/a.md", "/Volumes/P/b.md"}));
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
  EXPECT_EQ(fs::status(dir.path() / "fresh").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "open", fs::perms::owner_all | fs::perms::others_all);
  EXPECT_FALSE(with(dir.path() / "open"));
  fs::create_directory_symlink(dir.path() / "fresh", dir.path() / "link");
  EXPECT_FALSE(with(dir.path() / "link"));
  EXPECT_FALSE(with(dir.path() / "missing" / "deeper"));
  set_system_paths(saved);
}

}  // namespace
}  // namespace pelorin::desktop
