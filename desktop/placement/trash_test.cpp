/*
 * Tests move_to_trash_in against a Trash inside a temporary folder. They cover the order in which
 * names are tried, the limit of a hundred, the info entries left after success and failure, and
 * the 0700 mode of folders the move creates.
 */
#include "desktop/placement/trash.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/placement/placement_test_support.h"

namespace pelorin::desktop {
namespace {

using namespace placement_test;

TEST(Trash, NamesTriedInOrderAndGivesUpAfterAHundred) {
  TempDir dir;
  fs::path trash = dir.path() / "Trash";
  auto item = [&](const std::string& label) {
    fs::path p = dir.path() / "items" / label;
    write(p / "f", label);
    return p;
  };
  // With secs 5 the three moves take Pelorin.app, Pelorin 5.app and Pelorin 5-2.app, because
  // candidate 1 carries no index.
  EXPECT_TRUE(move_to_trash_in(trash, item("a"), "Pelorin", 5));
  EXPECT_TRUE(move_to_trash_in(trash, item("b"), "Pelorin", 5));
  EXPECT_TRUE(move_to_trash_in(trash, item("c"), "Pelorin", 5));
  EXPECT_EQ(names_in(trash / "files"), (std::vector<std::string>{"Pelorin 5-2.app", "Pelorin 5.app", "Pelorin.app"}));
  EXPECT_EQ(names_in(trash / "info"), (std::vector<std::string>{"Pelorin 5-2.app.trashinfo", "Pelorin 5.app.trashinfo",
                                                                "Pelorin.app.trashinfo"}));
  // Occupying 3 through 99 leaves none of the hundred candidates free.
  for (int i = 3; i < 100; ++i) fs::create_directory(trash / "files" / ("Pelorin 5-" + std::to_string(i) + ".app"));
  fs::path last = item("d");
  EXPECT_FALSE(move_to_trash_in(trash, last, "Pelorin", 5));
  EXPECT_TRUE(fs::exists(last));
  // Still the three entries from the earlier moves.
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
  // A prefix check. The path is compared unescaped, which holds only while the temporary path has
  // no byte that gets percent-encoded.
  EXPECT_EQ(read(trash / "info" / "Pelorin.app.trashinfo").rfind("[Trash Info]\nPath=" + old_copy.string() + "\n", 0),
            0u);
  // share.parent_path() is .local, so each folder checked, from .local down, was made by the move.
  for (const fs::path& made : {share.parent_path(), share, trash, trash / "files", trash / "info"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }

  // A Trash that cannot be made: the path stays where it is (the caller then deletes it).
  fs::path blocked = dir.path() / "blocked";
  // A regular file at `blocked` makes the Trash folders impossible to create.
  write(blocked, "a file where the Trash would go");
  fs::path other = dir.path() / "other.app";
  write(other / "f", "x");
  EXPECT_FALSE(move_to_trash_in(blocked / "Trash", other, "Pelorin", 1700000000));
  EXPECT_TRUE(fs::exists(other / "f"));
}

}  // namespace
}  // namespace pelorin::desktop
