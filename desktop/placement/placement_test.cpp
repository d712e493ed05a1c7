/*
 * Checks the placement decisions against fixed inputs. It covers placement_kind over a table of
 * paths, path_within at component boundaries, and the write probe of applications_target_in. It
 * also covers findmnt JSON parsing, mounted_images with a script put in findmnt's place through
 * the paths table, volume_of with a recording mounted_images, and placement_info_reply for each
 * situation. A second group requires PlacementChoice to let stay() succeed at most once, clearing
 * the pending flag, and never while a move runs or after one succeeded.
 */
#include "desktop/placement/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/system_paths.h"
#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

// Fixed places under /home/u, so classification needs no real folders.
const PlacementPlaces kPlaces{"/home/u", "/home/u/Downloads", "/home/u/Desktop", "/Volumes"};

TEST(Placement, KindOfTheBundlesPlace) {
  struct Case {
    const char* bundle;
    std::optional<std::string> kind;
  };
  // Includes near misses such as "/VolumesX", "Downloads2" and "DownloadsPelorin.app", which pass
  // a plain string prefix test but fail the component and trailing-slash checks.
  const std::vector<Case> cases = {
      {"/Volumes/Pelorin/Pelorin.app", "dmg"},
      {"/Volumes/Other Drive/Apps/Pelorin.app", "dmg"},
      {"/Volumes/", "dmg"},
      {"/Volumes", std::nullopt},
      {"/VolumesX/Pelorin.app", std::nullopt},
      {"/private/var/folders/x/AppTranslocation/1234/d/Pelorin.app", "translocated"},
      {"/home/u/Downloads/Pelorin.app", "downloads"},
      {"/home/u/Downloads/tools/deep/Pelorin.app", "downloads"},
      {"/home/u/Desktop/Pelorin.app", "downloads"},
      {"/home/u/Downloads2/Pelorin.app", std::nullopt},
      {"/home/u/DownloadsPelorin.app", std::nullopt},
      {"/home/u/Pelorin.app", std::nullopt},
      {"/opt/Pelorin.app", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(placement_kind(c.bundle, kPlaces), c.kind) << c.bundle;

  // Without a home folder the tests use /Downloads and /Desktop.
  PlacementPlaces rootless{"/", "/Downloads", "/Desktop", "/Volumes"};
  // With "/" as home the Desktop folder still classifies on its own.
  EXPECT_EQ(placement_kind("/Desktop/Pelorin.app", rootless), "downloads");
}

TEST(Placement, WithinComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  // "bc" is not "b", so a shared string prefix is not containment.
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  // A path shorter than the folder runs out of components and fails.
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_TRUE(path_within("/anything", "/"));
}

TEST(Placement, TargetIsTheApplicationsFolderOnlyWhenWritable) {
  ::pelorin::test_support::TempDir dir;
  fs::path apps = dir.path() / "Applications";
  fs::create_directory(apps);
  fs::path home = dir.path() / "home";
  EXPECT_EQ(applications_target_in(apps, home, 4242), apps);
  // After a successful probe the file is unlinked, so the folder is left empty.
  EXPECT_TRUE(fs::is_empty(apps)) << "the probe is deleted";
  // A probe left behind by an earlier process with the same id.
  std::ofstream(apps / ".pelorin-write-test-4242") << "";
  // The leftover name makes the exclusive create fail, so the folder is judged unwritable.
  EXPECT_EQ(applications_target_in(apps, home, 4242), home / "Applications");
  // A missing folder also falls back, and nothing is created.
  EXPECT_EQ(applications_target_in(dir.path() / "missing", home, 1), home / "Applications");
}

TEST(Placement, ReadOnlyLoopMountsFromFindmnt) {
  const char* listing = R"({"filesystems": [
    {"target": "/", "source": "/dev/sda1", "options": "ro,relatime"},
    {"target": "/Volumes/Pelorin", "source": "/dev/loop3", "options": "ro,relatime"},
    {"target": "/Volumes/Writable", "source": "/dev/loop4", "options": "rw,relatime,errors=remount-ro"},
    {"target": "/Volumes/NoOptions", "source": "/dev/loop5"},
    {"target": "/snap/x", "source": "/dev/loop6", "options": "nodev,ro"}
  ]})";
  // Only loop3 and loop6 qualify. sda1 is not a loop device, loop4 has "ro" only inside
  // errors=remount-ro, and loop5 has no options.
  EXPECT_EQ(read_only_image_mounts(listing), (std::vector<fs::path>{"/Volumes/Pelorin", "/snap/x"}));
  // Unparsable text and a filesystems member that is not an array both give an empty list.
  EXPECT_TRUE(read_only_image_mounts("not json").empty());
  EXPECT_TRUE(read_only_image_mounts(R"({"filesystems": {}})").empty());
}

// findmnt replaced by a script in the paths table.
TEST(Placement, MountedImagesAsksTheMountTable) {
  ::pelorin::test_support::TempDir dir;
  fs::path fake = dir.path() / "findmnt";
  std::ofstream(fake) << "#!/bin/sh\necho '{\"filesystems\":[{\"target\":\"/Volumes/Pelorin\",\"source\":\"/dev/loop0\","
                         "\"options\":\"ro\"}]}'\n";
  // owner_all marks the script executable so run_tool can start it.
  fs::permissions(fake, fs::perms::owner_all);
  SystemPaths paths = system_paths();
  SystemPaths saved = paths;
  paths.findmnt = fake;
  // The paths table is process-wide, so the saved copy is restored at the end; EXPECT failures do
  // not return early.
  set_system_paths(paths);
  EXPECT_TRUE(mounted_images("/Volumes/Pelorin"));
  // A trailing slash still matches the mount point.
  EXPECT_TRUE(mounted_images("/Volumes/Pelorin/"));
  // A path inside the image is not its mount point.
  EXPECT_FALSE(mounted_images("/Volumes/Pelorin/Pelorin.app"));
  EXPECT_FALSE(mounted_images("/Volumes/Other"));
  // The script is replaced with one that fails, to show that a non-zero exit means not mounted.
  std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
  EXPECT_FALSE(mounted_images("/Volumes/Pelorin"));
  set_system_paths(saved);
}

TEST(Placement, VolumeOfTheBundleOrItsSource) {
  PlacementEnv env;
  std::vector<fs::path> asked;
  env.mounted_images = [&](const fs::path& p) {
    asked.push_back(p);
    return p == "/Volumes/Pelorin";
  };
  EXPECT_EQ(volume_of("/Volumes/Pelorin/Pelorin.app", std::nullopt, "/Volumes", env), fs::path("/Volumes/Pelorin"));
  // The source on the image decides even though the bundle itself lies elsewhere.
  EXPECT_EQ(volume_of("/tmp/AppTranslocation/x/Pelorin.app", fs::path("/Volumes/Pelorin/Pelorin.app"), "/Volumes",
                      env),
            fs::path("/Volumes/Pelorin"));
  EXPECT_FALSE(volume_of("/Volumes/Drive/Pelorin.app", std::nullopt, "/Volumes", env));
  EXPECT_FALSE(volume_of("/home/u/Pelorin.app", std::nullopt, "/Volumes", env));
  // The volumes root yields none without asking mounted_images.
  EXPECT_FALSE(volume_of("/Volumes", std::nullopt, "/Volumes", env));
  // Only three questions: the home path is outside /Volumes and the root is rejected first.
  EXPECT_EQ(asked, (std::vector<fs::path>{"/Volumes/Pelorin", "/Volumes/Pelorin", "/Volumes/Drive"}));
}

TEST(Placement, InfoReplyForEachSituation) {
  EXPECT_EQ(placement_info_reply(std::nullopt).dump(), R"({"kind":null})");
  struct Case {
    const char* name;
    PlacementFacts facts;
    const char* reply;
  };
  // Fields in order: kind, volume, target, exists, running, queued.
  const std::vector<Case> cases = {
      {"read-only image, nothing queued",
       {"dmg", fs::path("/Volumes/P"), "/Applications", false, false, {}},
       R"({"ejects":true,"exists":false,"kind":"dmg","running":false,"target":"/Applications"})"},
      {"another drive",
       {"dmg", std::nullopt, "/Applications", true, true, {}},
       R"({"ejects":false,"exists":true,"kind":"drive","running":true,"target":"/Applications"})"},
      {"a queued file on the image",
       {"dmg", fs::path("/Volumes/P"), "/home/u/Applications", false, false, {"/home/u/a.md", "/Volumes/P/b.md"}},
       R"({"ejects":false,"exists":false,"kind":"dmg","running":false,"target":"/home/u/Applications"})"},
      {"queued files elsewhere",
       {"translocated", fs::path("/Volumes/P"), "/Applications", false, false, {"/Volumes/PX/a.md"}},
       R"({"ejects":true,"exists":false,"kind":"translocated","running":false,"target":"/Applications"})"},
      {"downloads",
       {"downloads", std::nullopt, "/Applications", false, false, {}},
       R"({"ejects":false,"exists":false,"kind":"downloads","running":false,"target":"/Applications"})"},
      {"no kind",
       {std::nullopt, std::nullopt, "/Applications", false, false, {}},
       R"({"ejects":false,"exists":false,"kind":null,"running":false,"target":"/Applications"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(placement_info_reply(c.facts).dump(), c.reply) << c.name;
}

}  // namespace
}  // namespace pelorin::desktop

#include <atomic>
#include <thread>

#include "desktop/placement/placement_window.h"

namespace pelorin::desktop {
namespace {

// Four threads race on stay(); exactly one may see true, and pending ends cleared.
TEST(PlacementChoice, StayingResumesStartUpOnceWhateverTheNumberOfCalls) {
  std::atomic<bool> pending{true};
  PlacementChoice choice(pending);
  std::atomic<int> resumed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (choice.stay()) ++resumed;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(resumed.load(), 1);
  EXPECT_FALSE(pending.load());
  // Later calls keep answering false.
  EXPECT_FALSE(choice.stay());
}

TEST(PlacementChoice, StayingDoesNothingWhileAMoveRunsOrAfterItSucceeded) {
  std::atomic<bool> pending{true};
  PlacementChoice choice(pending);
  choice.move_started();
  EXPECT_FALSE(choice.stay()) << "staying during a move";
  EXPECT_TRUE(pending.load());
  choice.move_ended(false);
  // Moves are counted: two starts need two ends before staying is possible again.
  choice.move_started();
  choice.move_started();  // a second press while the first still runs
  choice.move_ended(false);
  EXPECT_FALSE(choice.stay()) << "one of two moves still runs";
  choice.move_ended(true);
  EXPECT_FALSE(choice.stay()) << "staying after a successful move";
  // A successful move refuses staying for good but leaves pending set.
  EXPECT_TRUE(pending.load()) << "placement stays pending until this copy has handed over";

  std::atomic<bool> pending_again{true};
  // A fresh choice shows that a failed move alone leaves staying open.
  PlacementChoice after_failure(pending_again);
  after_failure.move_started();
  after_failure.move_ended(false);
  EXPECT_TRUE(after_failure.stay()) << "a failed move leaves staying open";
  EXPECT_FALSE(pending_again.load());
}

}  // namespace
}  // namespace pelorin::desktop
