/*
 * Tests the output and exit paths in a temporary folder for each process: publishing over a
 * symbolic link, no temporary left after a failed write, stale-file removal, the single line on
 * standard output, and the watchdog and finish exits. The last two run in forked children because
 * they end the process.
 */
#include "helpers/common/output.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.h"
#include "helpers/common/exit.h"

namespace pelorin::helpers {
namespace {

namespace fs = std::filesystem;

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at once apart, and any
    // folder left by an earlier run is wiped first.
    dir_ = fs::path(::testing::TempDir()) / ("helpers_output_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Output, FileIsWholeCompactPrivateAndReplacesALinkWithoutFollowingIt) {
  auto target = dir_ / "victim";
  std::ofstream(target) << "keep";
  auto out = dir_ / "result.json";
  // result.json starts as a link to victim, so writing through the link would overwrite victim.
  fs::create_symlink(target, out);
  ASSERT_FALSE(write_json_file(out, json::Json{{"ok", true}, {"n", 1}}));
  EXPECT_EQ(*files::read_all(target), "keep");
  EXPECT_FALSE(fs::is_symlink(out));
  // The expected text puts n before ok although ok was given first: keys come out sorted and with
  // no spaces.
  EXPECT_EQ(*files::read_all(out), R"({"n":1,"ok":true})");
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);  // no temporary left
}

TEST_F(Output, FailedWriteLeavesNoTemporary) {
  auto out = dir_ / "missing-folder" / "result.json";
  // The parent folder does not exist, so publishing fails, and dir_ must still be empty
  // afterwards.
  EXPECT_TRUE(write_json_file(out, json::Json::object()));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Output, StaleFileRemovedLinkNotFollowed) {
  auto target = dir_ / "victim";
  std::ofstream(target) << "keep";
  auto out = dir_ / "result.json";
  fs::create_symlink(target, out);
  EXPECT_FALSE(remove_stale_file(out));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(remove_stale_file(out));  // already gone: not an error
}

TEST_F(Output, LineIsOneWholeLine) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The text holds a newline and the invalid UTF-8 byte 0xff. The newline must come out escaped
  // and the byte replaced by U+FFFD, so the output is still exactly one line.
  ASSERT_FALSE(write_json_line(json::Json{{"text", std::string("a\nb\xff")}}, p[1]));
  ::close(p[1]);
  char buf[256];
  auto n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "{\"text\":\"a\\nb\xEF\xBF\xBD\"}\n");
}

TEST(Exit, WatchdogEndsTheProcessWithItsStatus) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child arms a 20 ms watchdog and then pauses forever, so only the watchdog can end it.
  if (pid == 0) {
    arm_watchdog(std::chrono::milliseconds(20));
    for (;;) ::pause();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kWatchdogExitStatus);
}

TEST_F(Output, FinishWritesThenExitsZero) {
  auto out = dir_ / "r.json";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // finish does not return, so the child never reaches the parent's checks below.
  if (pid == 0) finish(out, json::Json{{"ok", false}});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*files::read_all(out), R"({"ok":false})");
}

}  // namespace
}  // namespace pelorin::helpers
