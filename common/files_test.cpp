/*
 * Runs the file helpers inside a TempDir and inspects the results through the file system. The
 * tests check exact modes on new folders despite the umask, that links at the temporary or final
 * name are replaced and never written through, and that failed publication leaves the old file and
 * no temporary. They also check read_regular_file's refusals. mode_of uses lstat, so a link
 * reports its own mode, not its target's.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace pelorin::files;

using pelorin::test_support::TempDir;

namespace {
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}
}  // namespace

TEST(Files, CreateDirectoriesSetsModeOnNewOnesOnly) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  auto deep = t.path() / "a" / "b";
  // Under umask 0277, mkdir with 0700 alone would yield 0500; the expected 0700 shows the fchmod
  // step works.
  mode_t old_umask = ::umask(0277);  // new folders get the mode asked for, whatever the umask
  ASSERT_FALSE(create_directories(deep, 0700));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(t.path()), 0755u);
  EXPECT_FALSE(create_directories("", 0700));
  ASSERT_FALSE(publish_atomically(t.path() / "f", t.path() / "f.tmp", "x", 0600));
  // mkdir on the file gives EEXIST, and the final stat then reports not_a_directory.
  EXPECT_TRUE(create_directories(t.path() / "f", 0700));  // a file is in the way
}

TEST(Files, PublishReplacesLinksWithoutWritingTheirTargets) {
  TempDir t;
  auto target = t.path() / "victim";
  ASSERT_FALSE(publish_atomically(target, t.path() / "v.tmp", "keep", 0644));
  auto file = t.path() / "state.json";
  auto tmp = temporary_path_for(file);
  // Both links point at victim, whose "keep" content must survive the publication.
  fs::create_symlink(target, tmp);   // a link at the temporary name is removed first
  fs::create_symlink(target, file);  // a link at the final name is replaced by the rename
  ::umask(022);
  ASSERT_FALSE(publish_atomically(file, tmp, "{\"a\":1}", 0600));
  EXPECT_EQ(*read_all(file), "{\"a\":1}");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(*read_all(target), "keep");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(tmp.filename().string(), "state.json." + std::to_string(::getpid()) + ".tmp");
}

TEST(Files, PublishFailureLeavesOldFile) {
  TempDir t;
  auto file = t.path() / "f";
  ASSERT_FALSE(publish_atomically(file, t.path() / "f.tmp", "old", 0600));
  // The temporary's folder does not exist, so openat fails before the final file is touched.
  auto ec = publish_atomically(file, t.path() / "missing" / "f.tmp", "new", 0600);
  EXPECT_TRUE(ec);
  EXPECT_EQ(*read_all(file), "old");
  EXPECT_NE(describe(ec).find("os error"), std::string::npos);
  EXPECT_FALSE(read_all(t.path() / "nope"));

  // The temporary was written but cannot replace a folder: it is removed.
  auto in_the_way = t.path() / "g";
  fs::create_directories(in_the_way / "inside");
  // The rename of a file over a non-empty folder fails after the write, which exercises the
  // cleanup unlink.
  EXPECT_TRUE(publish_atomically(in_the_way, t.path() / "g.tmp", "new", 0600));
  // symlink_status makes even a dangling link at the temporary name count as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "g.tmp")));
  EXPECT_TRUE(fs::exists(in_the_way / "inside"));
}

TEST(Files, ReadRegularFileRefusesOtherKindsAndLongFilesWithoutWaiting) {
  TempDir t;
  auto fifo = t.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  ASSERT_FALSE(publish_atomically(t.path() / "four", t.path() / "f.tmp", "1234", 0600));
  struct Case {
    fs::path path;
    std::size_t max;
    std::optional<std::string> content;
    std::errc error;
  };
  // A file of exactly max bytes is read, one byte over is refused, FIFO and folder give
  // invalid_argument, and a missing file carries open's own error.
  const Case cases[] = {
      {t.path() / "four", 4, "1234", {}},
      {t.path() / "four", 3, std::nullopt, std::errc::file_too_large},
      {fifo, 1024, std::nullopt, std::errc::invalid_argument},
      {t.path(), 1024, std::nullopt, std::errc::invalid_argument},
      {t.path() / "missing", 1024, std::nullopt, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto r = read_regular_file(c.path, c.max);
    if (c.content) {
      EXPECT_EQ(r.value_or("<error>"), *c.content) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      // error_code == errc compares by generic-category equivalence, so the system errno matches
      // the portable constant.
      EXPECT_TRUE(r.error() == c.error) << c.path << ": " << r.error().message();
    }
  }
}
