/*
 * Tests the spawn-request helpers against one fixed fake process environment. They cover error
 * texts for bad fields, size clamping and defaults, the merged child environment, the
 * working-directory fallback and NUL detection. Most cases build request text, parse it, call
 * plan_spawn and compare either the error string or single plan fields.
 */
#include "broker/spawn_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelorin::broker {
namespace {

// Dereferences the parsed optional directly, so it must only be given valid JSON text within the
// nesting limit.
OrderedJson parse(const char* text) { return *json::parse<OrderedJson>(text); }

// Each entry exercises one merge rule: "=odd" and "NOEQUALS" have no "=" after their first
// character and are dropped, LH_BROKER_PORT is removed, TERM is forced, and the lone \xFF byte of
// BAD becomes U+FFFD; HOME is "/home/u" for the working-directory fallback.
const ProcessEnvironment kProcess{{"PATH=/bin", "HOME=/home/u", "B=broker", "LH_BROKER_PORT=4579", "=odd", "NOEQUALS",
                                  "TERM=dumb", "BAD=\xFF"},
                                 "/home/u"};

TEST(SpawnPlan, ValidationErrors) {
  struct Case {
    const char* request;
    const char* error;
  };
  // Non-falsy values of the wrong type are rejected: true, 1 and "-c" for args fail, while the
  // falsy values checked below are accepted.
  const Case cases[] = {
      {R"({"file":"sh"})", "id must be a string"},
      {R"({"id":5,"file":"sh"})", "id must be a string"},
      {R"({"id":"a"})", "file must be a string"},
      {R"({"id":"a","file":["sh"]})", "file must be a string"},
      {R"({"id":"a","file":"sh","args":true})", "args must be an array"},
      {R"({"id":"a","file":"sh","args":1})", "args must be an array"},
      {R"({"id":"a","file":"sh","args":"-c"})", "args must be an array"},
      {R"({"id":"a","file":"sh","args":["-c",5]})", "args must be strings"},
  };
  for (const auto& c : cases) {
    auto plan = plan_spawn(parse(c.request), kProcess);
    ASSERT_FALSE(plan) << c.request;
    EXPECT_EQ(plan.error(), c.error) << c.request;
  }
  // Falsy values and an empty array all give a plan with no arguments instead of an error.
  for (const char* falsy : {R"(false)", R"(0)", R"("")", R"(null)", R"([])"}) {
    std::string request = std::string(R"({"id":"a","file":"sh","args":)") + falsy + "}";
    auto plan = plan_spawn(*json::parse<OrderedJson>(request), kProcess);
    ASSERT_TRUE(plan) << request;
    EXPECT_TRUE(plan->args.empty());
  }
}

TEST(SpawnPlan, SizesAreClampedOrDefaulted) {
  struct Case {
    const char* value;
    std::uint64_t cols;
    std::uint64_t rows;
  };
  // Traced bounds: "-5" and "3" clamp up to 20 columns and 5 rows, "10.9" floors to 10 (cols then
  // clamp to 20), "100.7" floors to 100 in both, and "99999" caps at 2000 and 1000. Zero, null and
  // the string "80" fall back to 120 by 32.
  const Case cases[] = {
      {"0", 120, 32}, {"-5", 20, 5}, {"10.9", 20, 10}, {"100.7", 100, 100}, {"99999", 2000, 1000},
      {R"("80")", 120, 32}, {"3", 20, 5}, {"null", 120, 32}, {"-1e300", 20, 5},
  };
  for (const auto& c : cases) {
    std::string request = std::string(R"({"id":"a","file":"sh","cols":)") + c.value + ",\"rows\":" + c.value + "}";
    auto plan = plan_spawn(*json::parse<OrderedJson>(request), kProcess);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cols, c.cols) << c.value;
    EXPECT_EQ(plan->rows, c.rows) << c.value;
  }
}

TEST(SpawnPlan, EnvironmentMerge) {
  // Expected order: PATH is replaced where it stands and B (null) is removed. New names A, C and D
  // follow in request order, with 5 as "5" and the object as compact JSON. The request's TERM is
  // overridden, its LH_BROKER_PORT is still removed, and COLORTERM comes last.
  OrderedJson env = parse(R"({"A":"1","B":null,"C":5,"D":{"x":1},"PATH":"/usr/bin","TERM":"vt100","LH_BROKER_PORT":"1"})");
  auto entries = merge_environment(kProcess.entries, &env);
  const std::vector<std::string> expected{"PATH=/usr/bin", "HOME=/home/u", "TERM=xterm-256color",
                                          "BAD=\xEF\xBF\xBD", "A=1", "C=5", "D={\"x\":1}", "COLORTERM=truecolor"};
  EXPECT_EQ(entries, expected);

  // Without "env" (or with a non-object) only the forced variables change.
  OrderedJson not_object = parse(R"([1])");
  // Without a usable "env", the broker's own B survives and the process order is kept.
  const std::vector<std::string> plain{"PATH=/bin", "HOME=/home/u", "B=broker", "TERM=xterm-256color",
                                       "BAD=\xEF\xBF\xBD", "COLORTERM=truecolor"};
  EXPECT_EQ(merge_environment(kProcess.entries, nullptr), plain);
  EXPECT_EQ(merge_environment(kProcess.entries, &not_object), plain);
}

TEST(SpawnPlan, WorkingDirectoryMetaAndCwdValue) {
  auto with_cwd = plan_spawn(parse(R"({"id":"a","file":"sh","cwd":"/tmp","meta":{"k":[1]}})"), kProcess);
  ASSERT_TRUE(with_cwd);
  EXPECT_EQ(with_cwd->working_directory, "/tmp");
  EXPECT_EQ(json::dump(with_cwd->meta), R"({"k":[1]})");
  EXPECT_EQ(json::dump(*with_cwd->cwd_value), R"("/tmp")");

  // An empty, numeric or null cwd falls back to the process HOME, yet cwd_value still records the
  // value exactly as sent; a falsy meta (0) becomes {}.
  for (const char* cwd : {R"("")", "5", "null"}) {
    std::string request = std::string(R"({"id":"a","file":"sh","meta":0,"cwd":)") + cwd + "}";
    auto plan = plan_spawn(*json::parse<OrderedJson>(request), kProcess);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->working_directory, "/home/u") << cwd;
    EXPECT_EQ(json::dump(*plan->cwd_value), cwd);
    EXPECT_EQ(json::dump(plan->meta), "{}");
  }

  // With no cwd key and no HOME, the directory is "/" and cwd_value stays empty.
  auto no_cwd = plan_spawn(parse(R"({"id":"a","file":"sh"})"), ProcessEnvironment{{}, std::nullopt});
  ASSERT_TRUE(no_cwd);
  EXPECT_FALSE(no_cwd->cwd_value);
  EXPECT_EQ(no_cwd->working_directory, "/");

  // A set but empty HOME gives an empty working directory, meaning the child stays in the broker's
  // directory.
  auto empty_home = plan_spawn(parse(R"({"id":"a","file":"sh"})"), ProcessEnvironment{{}, ""});
  ASSERT_TRUE(empty_home);
  EXPECT_EQ(empty_home->working_directory, "");
}

TEST(SpawnPlan, NulBytesAreFound) {
  // plan_spawn accepts NUL bytes; only plan_contains_nul finds them, in file, args, env values and
  // cwd alike.
  auto plan = plan_spawn(parse(R"({"id":"a","file":"sh","args":["x"],"env":{"E":"v"}})"), kProcess);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan_contains_nul(*plan));
  for (const char* request : {R"({"id":"a","file":"s\u0000h"})", R"({"id":"a","file":"sh","args":["a\u0000"]})",
                              R"({"id":"a","file":"sh","env":{"E":"v\u0000"}})",
                              R"({"id":"a","file":"sh","cwd":"/t\u0000"})"}) {
    auto bad = plan_spawn(parse(request), kProcess);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(plan_contains_nul(*bad)) << request;
  }
}

}  // namespace
}  // namespace pelorin::broker
