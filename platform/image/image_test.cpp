/*
 * Checks fit_within on landscape, small, extreme and empty sizes, that scale_down keeps exact
 * averages, and that a JPEG round trip keeps size and colour.
 */
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include "platform/image/jpeg.h"

namespace pelorin::image {
namespace {

TEST(Image, FitWithinKeepsSmallImagesAndShrinksTheLongerSide) {
  struct Case {
    int w, h;
    Size want;
  };
  // 1 x 5000 scales by 560 / 5000 = 0.112, so the width truncates to 0 and is raised to 1.
  const Case cases[] = {
      {1120, 700, {560, 350}}, {300, 200, {300, 200}}, {1, 5000, {1, 560}}, {5000, 1, {560, 1}}, {0, 0, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_within(c.w, c.h, 560), c.want) << c.w << "x" << c.h;
}

TEST(Image, ScaleDownAveragesAndJpegRoundTrips) {
  Image src = Image::blank(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.pixel(x, y)[2] = x < 2 ? 200 : 0;  // red left half
  // Each target pixel averages a 2 x 2 block lying wholly in one half, so the red channel (index 2
  // in BGRX) stays exactly 200 or 0.
  Image half = scale_down(src, {2, 1});
  EXPECT_EQ(half.pixel(0, 0)[2], 200);
  EXPECT_EQ(half.pixel(1, 0)[2], 0);

  Image big = Image::blank(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) big.pixel(x, y)[1] = 180;  // green
  auto bytes = encode_jpeg(big, 55);
  ASSERT_TRUE(bytes);
  Image back;
  auto size = decode_jpeg(*bytes, &back);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 64);
  EXPECT_EQ(size->height, 32);
  EXPECT_NEAR(back.pixel(10, 10)[1], 180, 4);
  EXPECT_FALSE(encode_jpeg(Image{}, 55));
  EXPECT_FALSE(decode_jpeg("not a jpeg"));
}

}  // namespace
}  // namespace pelorin::image
