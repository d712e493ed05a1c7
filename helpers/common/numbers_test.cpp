/*
 * Checks the number conversions at their edges: which values exact_integer refuses, where
 * clamped_integer saturates and clamps, and how the double helpers and saturate treat NaN and
 * infinities.
 */
#include "helpers/common/numbers.h"

#include <gtest/gtest.h>

namespace pelorin::helpers {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Numbers, ExactIntegerRefusesWhatIsNotAWholeNumberInRange) {
  struct Case {
    Json v;
    std::optional<std::int32_t> want;
  };
  // 2147483647.0 passes and 2147483648.0 fails because the upper check is d >= 2^31, which is
  // exact as a double, while -2147483648.0 equals the lower bound and passes.
  const Case cases[] = {
      {Json(5), 5},
      {Json(-7), -7},
      {Json(3.0), 3},
      {Json(2147483647), 2147483647},
      {Json(2147483647.0), 2147483647},
      {Json(-2147483648.0), std::numeric_limits<std::int32_t>::min()},
      {Json(2147483648.0), std::nullopt},
      {Json(2147483648LL), std::nullopt},
      {Json(0.5), std::nullopt},
      {Json(1e300), std::nullopt},
      {Json(-1e300), std::nullopt},
      {Json(kNan), std::nullopt},
      {Json(kInf), std::nullopt},
      {Json("5"), std::nullopt},
      {Json(true), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_integer<std::int32_t>(c.v), c.want) << c.v.dump();
  EXPECT_EQ(exact_integer<std::int64_t>(Json(9.3e18)), std::nullopt);  // 2^63 is about 9.22e18
  // A negative JSON integer takes the as_integer path and is expected to come back as none for an
  // unsigned type.
  EXPECT_EQ(exact_integer<std::uint32_t>(Json(-1)), std::nullopt);
  // -0.0 has no fraction and is not below the lower bound 0.0, so it converts to 0.
  EXPECT_EQ(exact_integer<std::uint32_t>(Json(-0.0)), 0u);
}

TEST(Numbers, ClampedIntegerSaturatesAndRefusesNan) {
  struct Case {
    Json v;
    std::optional<int> want;
  };
  // With bounds 0 and 100, 7.9 is cut toward zero to 7, and the largest uint64 value ends at the
  // upper bound 100.
  const Case cases[] = {
      {Json(50), 50},     {Json(-5), 0},           {Json(500), 100},  {Json(1e300), 100}, {Json(-1e300), 0},
      {Json(kInf), 100},  {Json(-kInf), 0},        {Json(7.9), 7},    {Json(kNan), std::nullopt},
      {Json("7"), std::nullopt}, {Json(18446744073709551615ULL), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(clamped_integer<int>(c.v, 0, 100), c.want) << c.v.dump();
}

TEST(Numbers, FiniteAndClampedDoubles) {
  EXPECT_EQ(finite_number(Json(1.5)), 1.5);
  EXPECT_EQ(finite_number(Json(3)), 3.0);
  EXPECT_EQ(finite_number(Json(kInf)), std::nullopt);
  EXPECT_EQ(finite_number(Json(kNan)), std::nullopt);
  // Unlike finite_number, clamped_number does not refuse infinity but clamps it to the upper bound
  // 2.
  EXPECT_EQ(clamped_number(Json(kInf), 0, 2), 2.0);
  EXPECT_EQ(clamped_number(Json(kNan), 0, 2), std::nullopt);
  EXPECT_EQ(saturate<int>(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(saturate<int>(kNan), 0);
}

}  // namespace
}  // namespace pelorin::helpers
