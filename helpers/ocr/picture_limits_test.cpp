#include "helpers/ocr/picture_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorin::ocr {
namespace {

TEST(PictureLimits, SidesAndPixels) {
  EXPECT_TRUE(picture_allowed({10000, 10000, kMaxPicturePixels}));
  EXPECT_TRUE(picture_allowed({kMaxPictureSide, 3000, kMaxPictureSide * 3000}));
  EXPECT_FALSE(picture_allowed({10000, 10001, kMaxPicturePixels + 10000}));
  EXPECT_FALSE(picture_allowed({kMaxPictureSide + 1, 1, kMaxPictureSide + 1}));
  EXPECT_FALSE(picture_allowed({1, kMaxPictureSide + 1, kMaxPictureSide + 1}));
  EXPECT_FALSE(picture_allowed({1000, 1000, kMaxPicturePixels + 1}));  // many frames
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// An image descriptor at (0, 0) with optional local colour table, then its
// code size and one data sub-block.
std::string frame(unsigned width, unsigned height, bool colour_table = false) {
  std::string f = "\x2C" + le16(0) + le16(0) + le16(width) + le16(height);
  f += colour_table ? '\x80' : '\0';  // a table of 2 colours
  if (colour_table) f += std::string(6, '\x7F');
  return f + std::string("\x02\x02\x4C\x01\x00", 5);
}

TEST(PictureLimits, GifSizeCountsTheScreenAndEveryFrame) {
  // Screen 10 x 10 with a global table of 4 colours.
  const std::string head = std::string("GIF89a") + le16(10) + le16(10) + std::string("\x81\x00\x00", 3) + std::string(12, '\x11');
  const std::string comment = std::string("\x21\xFE\x03" "abc" "\x00", 7);
  const std::string gif = head + comment + frame(100, 50, true) + frame(20000, 20000) + ";";
  auto size = gif_size(gif);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 20000u);
  EXPECT_EQ(size->height, 20000u);
  EXPECT_EQ(size->decoded_pixels, 100u + 5000u + 400000000u);
  EXPECT_FALSE(picture_allowed(*size));

  // Bytes after the trailer are not read; a file cut short counts what it holds.
  EXPECT_EQ(gif_size(head + frame(3, 4) + ";" + frame(20000, 20000))->decoded_pixels, 112u);
  EXPECT_EQ(gif_size(head + frame(3, 4).substr(0, 6))->decoded_pixels, 100u);
  EXPECT_EQ(gif_size("GIF87a")->decoded_pixels, 0u);
  EXPECT_FALSE(gif_size("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace pelorin::ocr
