#include "helpers/focuswatch/proc_info.h"

#include <unistd.h>

#include <chrono>
#include <map>

#include <gtest/gtest.h>

namespace pelorin::focuswatch {
namespace {

TEST(ProcInfo, ParsesStatLinesWhoseCommandHoldsBlanksAndParentheses) {
  const std::string tail = " S 4242 4243 4243 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654 1000 50\n";
  struct Case {
    std::string text;
    std::optional<std::int32_t> ppid;
  };
  const Case cases[] = {
      {"17 (bash)" + tail, 4242},
      {"17 (a) (b) c)" + tail, 4242},
      {"17 (x 1 2 3 4)" + tail, 4242},
      {"17 bash" + tail, std::nullopt},
      {"17 (bash) S 4242 4243", std::nullopt},
      {"17 (bash) S nope 4243 4243 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_stat(c.text);
    ASSERT_EQ(got.has_value(), c.ppid.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->ppid, *c.ppid) << c.text;
    EXPECT_EQ(got->start_ticks, 987654u) << c.text;
  }
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000);
  EXPECT_EQ(parse_boot_time("btime 12\n"), 12);
  EXPECT_EQ(parse_boot_time("cpu 1\nxbtime 5\n"), std::nullopt);
}

TEST(ProcInfo, ReadsThisProcess) {
  auto self = proc_info(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, getppid());
  double now_ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(self->started_ms, now_ms + 1000);
  EXPECT_GT(self->started_ms, now_ms - 3600 * 1000.0);  // started within the hour
  EXPECT_FALSE(proc_info(0));
  EXPECT_FALSE(proc_info(-1));
}

TEST(ProcInfo, AncestorsStopAtInitAFailedQueryOrSixteen) {
  std::map<std::int32_t, std::int32_t> parents = {{50, 40}, {40, 30}, {30, 1}, {60, 70}};
  ProcQuery query = [&](std::int32_t pid) -> std::optional<ProcInfo> {
    if (pid >= 100) return ProcInfo{pid + 1, 0};  // an endless chain
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return ProcInfo{it->second, 0};
  };
  EXPECT_EQ(ancestors(50, query), (std::vector<std::int32_t>{40, 30}));
  EXPECT_EQ(ancestors(60, query), (std::vector<std::int32_t>{70}));
  EXPECT_EQ(ancestors(99, query), std::vector<std::int32_t>{});
  auto endless = ancestors(100, query);
  ASSERT_EQ(endless.size(), 16u);
  EXPECT_EQ(endless.front(), 101);
  EXPECT_EQ(endless.back(), 116);
}

}  // namespace
}  // namespace pelorin::focuswatch
