/*
 * Shows that typed getters treat a value of the wrong JSON type as absent, and that loading tells
 * apart unreadable files, bad JSON and documents that are not objects.
 */
#include "helpers/common/request.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pelorin::helpers {
namespace {

TEST(Request, WrongTypeReadsAsAbsent) {
  auto r = parse_request(R"({"op":"click","x":12,"y":3.5,"big":1e300,"s":5,"f":"true",
                             "apps":["a","b"],"mixed":["a",1],"b":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->string("op"), "click");
  EXPECT_EQ(r->string("s"), std::nullopt);
  EXPECT_EQ(r->flag("b"), true);
  EXPECT_EQ(r->flag("f"), std::nullopt);
  EXPECT_EQ(r->integer<int>("x"), 12);
  // 3.5 has a fraction, so integer refuses it, while number returns it unchanged.
  EXPECT_EQ(r->integer<int>("y"), std::nullopt);
  EXPECT_EQ(r->number("y"), 3.5);
  EXPECT_EQ(r->integer<int>("big"), std::nullopt);
  // 1e300 does not fit int for integer, but clamped saturates it to the upper bound 10.
  EXPECT_EQ(r->clamped<int>("big", 0, 10), 10);
  EXPECT_EQ(r->strings("apps"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->strings("mixed"), std::nullopt);
  // op holds a string, not an array, so strings gives none.
  EXPECT_EQ(r->strings("op"), std::nullopt);
  EXPECT_FALSE(r->has("missing"));
}

TEST(Request, TopLevelMustBeAnObject) {
  EXPECT_EQ(parse_request("[1]").error(), RequestError::not_object);
  EXPECT_EQ(parse_request("{").error(), RequestError::not_json);
  // Empty text is not valid JSON, so it fails as not_json and does not yield an empty request.
  EXPECT_EQ(parse_request("").error(), RequestError::not_json);
  EXPECT_EQ(read_request_file("/nonexistent/req.json").error(), RequestError::unreadable);
  auto dir = std::filesystem::path(::testing::TempDir()) / "request_test.json";
  // A request file is written to the test's temporary folder, read back through read_request_file
  // and then removed.
  std::ofstream(dir) << R"({"op":"caps"})";
  EXPECT_EQ(read_request_file(dir)->string("op"), "caps");
  std::filesystem::remove(dir);
}

}  // namespace
}  // namespace pelorin::helpers
