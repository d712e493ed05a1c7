/*
 * Table test for arg: each case gives an argv, the key looked up and the value expected back, so
 * the rows cover repeats, a key in last place, element 0 and a value that looks like an option.
 */
#include "helpers/common/args.h"

#include <gtest/gtest.h>

namespace pelorin::helpers {
namespace {

TEST(Arg, FirstOccurrenceFromElementZero) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"after the name", {"prog", "run", "--out", "/r/o"}, "--out", "/r/o"},
      {"given twice: the first", {"prog", "--out", "a", "--out", "b"}, "--out", "a"},
      {"last element: none", {"prog", "run", "--out"}, "--out", std::nullopt},
      {"absent", {"prog", "run"}, "--in", std::nullopt},
      {"element 0 counts", {"--in", "x"}, "--in", "x"},
      {"value may equal a name", {"p", "--in", "--out", "z"}, "--in", "--out"},
      {"exact match only", {"p", "--OUT", "x"}, "--out", std::nullopt},
  };
  // Each case's name goes into the failure message, so a failing row is identified without a
  // separate test for each row.
  for (const auto& c : cases) EXPECT_EQ(arg(c.argv, c.key), c.want) << c.name;
}

}  // namespace
}  // namespace pelorin::helpers
