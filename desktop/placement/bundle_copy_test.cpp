/*
 * Drives the copy procedure through a temporary World, covering a fresh install, an update by
 * exchange, an update that moves the old copy aside when exchange fails, failed renames, leftovers
 * of earlier runs, and failed or incomplete copies. The renames and the copy step are swapped for
 * lambdas, so a failure can be forced at a chosen call. Each case checks both the returned reason
 * and what is left in the apps folder and the trash. Further tests cover cp's error text, the
 * executable name fallback, the app name, and removing quarantine from a tree.
 */
#include "desktop/placement/bundle_copy.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "desktop/placement/placement_test_support.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {
namespace {

using namespace placement_test;

TEST(CopyProcedure, FreshInstallPutsTheCopyInPlace) {
  World w;
  // None means success; label_of on the destination shows which bundle ended up there.
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"});
  EXPECT_TRUE(w.trashed().empty());
  EXPECT_EQ(label_of(w.bundle), "new") << "the source stays";
}

TEST(CopyProcedure, UpdateExchangesAndTrashesTheOldCopy) {
  World w;
  make_bundle(w.apps, "old");
  // With an old copy present, the new one is copied to a temporary name and exchanged with the old
  // one, so the old copy sits under that temporary name when it is trashed.
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(label_of(w.copy()), "new");
  EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"});
  ASSERT_EQ(w.trashed(), std::vector<std::string>{"Pelorin.app"});
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin.app"), "old");
  std::string info = read(w.trash / "info" / "Pelorin.app.trashinfo");
  // The trash entry has the item under files/ and a .trashinfo under info/ whose Path is the
  // temporary name ending in -4242, not Pelorin.app.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + w.apps.string() + "/.Pelorin.app.new-4242\nDeletionDate="),
            std::string::npos)
      << info;

  // The next update finds the name taken and uses the seconds stamp.
  make_bundle(w.dir.path() / "Downloads", "newer");
  // Pelorin.app is already taken in the trash, so the copy retired now, the one labelled "new",
  // gets the seconds-stamped name.
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(w.trashed(), (std::vector<std::string>{"Pelorin 1700000000.app", "Pelorin.app"}));
  EXPECT_EQ(label_of(w.trash / "files" / "Pelorin 1700000000.app"), "new");
}

TEST(CopyProcedure, WithoutExchangeTheOldCopyGoesAsideFirst) {
  World w;
  make_bundle(w.apps, "old");
  std::vector<std::string> renamed;
  // An exchange that always fails forces the fallback: the old copy is renamed aside first, then
  // the temporary copy is moved into place, and the recorded order below checks that sequence.
  w.renames.exchange = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::invalid_argument);
  };
  w.renames.rename = [&](const fs::path& from, const fs::path& to) {
    renamed.push_back(from.filename().string() + " -> " + to.filename().string());
    // Forwarding to the real rename keeps the file-system effects while recording the names of
    // each call.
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
    w.renames.exchange = [](const fs::path&, const fs::path&) {
      return std::make_error_code(std::errc::invalid_argument);
    };
    int calls = 0;
    // Call 1 moves the old copy aside, call 2 (putting the new one in place) fails, and call 3 is
    // the move back, which fails only when back_fails is set.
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
      // When the move back works, the old copy is restored and the temporary copy deleted, so the
      // folder looks as it did before.
      EXPECT_EQ(*reason, "couldn’t put the copy in place: Permission denied");
      EXPECT_EQ(label_of(w.copy()), "old");
      EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"}) << "the temporary copy is deleted";
    } else {
      // When both renames fail, nothing is deleted, and the reason names both errors and where
      // each copy now lies.
      EXPECT_EQ(*reason,
                "couldn’t put the copy in place (Permission denied) nor the old one back (Input/output "
                "error): the old copy is at " +
                    aside.string() + ", the new one at " + temp.string());
      EXPECT_EQ(label_of(aside), "old");
      EXPECT_EQ(label_of(temp), "new");
      EXPECT_FALSE(fs::exists(w.copy()));
    }
    // Neither outcome trashes anything, since the old copy was never retired.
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
  // Another app's leftover must survive; only names built from this bundle's file name count as
  // leftovers.
  write(w.apps / ".Other.app.new-1" / "keep", "");
  EXPECT_EQ(w.install(), std::nullopt);
  EXPECT_EQ(names_in(w.apps), (std::vector<std::string>{".Other.app.new-1", "Pelorin.app"}));
  // The stale aside copy is trashed under the stamped name because the old copy took Pelorin.app,
  // while the stale temporary copy does not appear in the trash at all.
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
      {"copy fails",
       [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         // A failing copy may leave a partial folder behind; it must be removed and the copier's
         // text returned unchanged.
         fs::create_directories(to);
         return "disk full";
       },
       "disk full"},
      {"no Info.plist",
       [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         // Completeness is checked in order: Info.plist first, then the executable it names,
         // falling back to pelorin.
         fs::create_directories(to / "Contents" / "MacOS");
         return std::nullopt;
       },
       "the copy is incomplete (no Contents/Info.plist)"},
      {"no executable",
       [](const fs::path&, const fs::path& to) -> std::optional<std::string> {
         write(to / "Contents" / "Info.plist", plist(""));
         return std::nullopt;
       },
       "the copy is incomplete (no Contents/MacOS/pelorin)"},
  };
  for (const auto& c : cases) {
    World w;
    make_bundle(w.apps, "old");
    // env.copy_bundle replaces the real cp, so each case controls exactly what lands at the
    // temporary path.
    w.env.copy_bundle = c.copy;
    EXPECT_EQ(w.install(), c.reason) << c.name;
    // Each failure leaves the old copy in place and no temporary folder behind.
    EXPECT_EQ(names_in(w.apps), std::vector<std::string>{"Pelorin.app"}) << c.name;
    EXPECT_EQ(label_of(w.copy()), "old") << c.name;
  }
}

TEST(CopyProcedure, CpErrorTextIsItsTrimmedStandardError) {
  TempDir dir;
  SystemPaths saved = system_paths();
  SystemPaths paths = saved;
  paths.cp = dir.path() / "cp";
  // A fake cp writes padded text to standard error and fails; copy_bundle returns it with the
  // spaces trimmed.
  write_script(paths.cp, "echo '  cp: cannot stat: nope  ' >&2\nexit 1\n");
  set_system_paths(paths);
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "cp: cannot stat: nope");
  write_script(paths.cp, "exit 1\n");
  // A failure with no output yields an empty reason, which is still a reason, so the caller still
  // sees a failure.
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "");
  paths.cp = dir.path() / "missing";
  set_system_paths(paths);
  // A cp that cannot be started reports the system's error text.
  EXPECT_EQ(copy_bundle("/a", dir.path() / "b"), "No such file or directory");
  // system_paths is global, so the saved paths are restored for later tests.
  set_system_paths(saved);
}

TEST(CopyProcedure, ExecutableNameRule) {
  // Which names an Info.plist may give is the bundle reader's
  // (platform/apps/bundle_test.cpp); here, what the copy falls back to.
  struct Case {
    const char* name;
    std::optional<std::string> info_plist;
    const char* executable;
  };
  // Only a plain name is used; a name with a slash, "..", a missing key, an unparsable plist or a
  // missing file all fall back to pelorin.
  const std::vector<Case> cases = {
      {"named", plist("<key>CFBundleExecutable</key><string>app.pelorin.desktop</string>"), "app.pelorin.desktop"},
      {"a path", plist("<key>CFBundleExecutable</key><string>a/b</string>"), "pelorin"},
      {"..", plist("<key>CFBundleExecutable</key><string>..</string>"), "pelorin"},
      {"not named", plist(""), "pelorin"},
      {"not xml", "not xml", "pelorin"},
      {"no Info.plist", std::nullopt, "pelorin"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path copy = dir.path() / "Pelorin.app";
    if (c.info_plist) write(copy / "Contents" / "Info.plist", *c.info_plist);
    EXPECT_EQ(copy_executable(copy), copy / "Contents" / "MacOS" / c.executable) << c.name;
  }
  EXPECT_EQ(bundle_app_name("/x/Pelorin.app"), "Pelorin");
  EXPECT_EQ(bundle_app_name("/x/My App.app"), "My App");
  // A path with no file name falls back to Pelorin.
  EXPECT_EQ(bundle_app_name("/"), "Pelorin");
}

TEST(Quarantine, StrippedFromTheWholeTree) {
  TempDir dir;
  fs::path bundle = make_bundle(dir.path(), "x");
  fs::path exe = bundle / "Contents" / "MacOS" / "app.pelorin.desktop";
  // Skips where the file system refuses user extended attributes.
  if (::setxattr(bundle.c_str(), kQuarantineAttribute, "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ::setxattr(exe.c_str(), kQuarantineAttribute, "1", 1, 0);
  // The executable carries the attribute, yet the result is false because only a folder qualifies.
  EXPECT_FALSE(strip_quarantine(exe)) << "not a folder";
  EXPECT_TRUE(strip_quarantine(bundle));
  // A negative getxattr means the attribute is gone from the executable too, so stripping reaches
  // inside the tree.
  EXPECT_LT(::getxattr(exe.c_str(), kQuarantineAttribute, nullptr, 0), 0);
  EXPECT_FALSE(strip_quarantine(dir.path() / "missing"));
}

}  // namespace
}  // namespace pelorin::desktop
