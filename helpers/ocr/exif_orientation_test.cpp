/*
 * Tests exif_orientation on files built byte by byte. Helpers write 16- and 32-bit values in
 * either byte order and wrap a TIFF directory in a JPEG APP1 segment or a PNG chunk. Table cases,
 * truncated files and far-pointing offsets then check the values read and the fall back to
 * upright.
 */
#include "helpers/ocr/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pelorin::ocr {
namespace {

std::string u16(std::uint16_t v, bool little) {
  // little puts the low byte first.
  return little ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
}
std::string u32(std::uint32_t v, bool little) {
  return little ? u16(v & 0xFFFF, true) + u16(v >> 16, true) : u16(v >> 16, false) + u16(v & 0xFFFF, false);
}

// A TIFF structure with one directory holding a width tag and the orientation tag.
std::string tiff(std::uint16_t orientation, bool little = true, std::uint16_t type = 3) {
  std::string t = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  // The directory starts at offset 8, right after the header, with two entries, so the orientation
  // entry sits at 22.
  t += u32(8, little) + u16(2, little);
  t += u16(256, little) + u16(3, little) + u32(1, little) + u16(640, little) + u16(0, little);
  t += u16(274, little) + u16(type, little) + u32(1, little) + u16(orientation, little) + u16(0, little);
  // A zero next-directory offset ends the chain of directories.
  return t + u32(0, little);
}

std::string jpeg_with(const std::string& app1_payload) {
  std::string j = "\xFF\xD8";
  std::string app0 = "JFIF\0\x01\x01\0\0\x01\0\x01\0\0";
  j += "\xFF\xE0" + u16(static_cast<std::uint16_t>(app0.size() + 2), false) + app0;
  // Segment lengths count their own two bytes.
  j += "\xFF\xE1" + u16(static_cast<std::uint16_t>(app1_payload.size() + 2), false) + app1_payload;
  return j + "\xFF\xDA\0\x02\xFF\xD9";
}

std::string png_with(const std::string& exif) {
  std::string p = "\x89PNG\r\n\x1A\n";
  std::string ihdr(13, '\0');
  // The placeholder CRCs are never checked by the reader.
  p += u32(13, false) + "IHDR" + ihdr + "CRC!";
  p += u32(static_cast<std::uint32_t>(exif.size()), false) + "eXIf" + exif + "CRC!";
  return p + u32(0, false) + "IEND" + "CRC!";
}

TEST(ExifOrientation, Cases) {
  const std::string exif6 = std::string("Exif\0\0", 6) + tiff(6);
  struct Case {
    const char* name;
    std::string file;
    int orientation;
  };
  const Case cases[] = {
      {"jpeg, little-endian, rotated right", jpeg_with(exif6), 6},
      {"jpeg, big-endian, rotated left", jpeg_with(std::string("Exif\0\0", 6) + tiff(8, false)), 8},
      {"png eXIf chunk", png_with(tiff(3)), 3},
      {"tiff file itself", tiff(5, false), 5},
      {"orientation 0 is upright", jpeg_with(std::string("Exif\0\0", 6) + tiff(0)), 1},
      {"orientation 9 is upright", jpeg_with(std::string("Exif\0\0", 6) + tiff(9)), 1},
      {"orientation of the wrong type", jpeg_with(std::string("Exif\0\0", 6) + tiff(6, true, 4)), 1},
      {"jpeg without exif", jpeg_with("XMP stuff"), 1},
      {"not an image", "hello", 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(exif_orientation(c.file), c.orientation) << c.name;
}

TEST(ExifOrientation, DamagedDataNeverReadsOutside) {
  // Every cut of a valid file, and offsets pointing past the end, give upright
  // or the true value, never a read past the end (the sanitizer build checks).
  const std::string whole = jpeg_with(std::string("Exif\0\0", 6) + tiff(6));
  // n runs from 0 to the full size, so every prefix is tried, the empty one included.
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    int o = exif_orientation(whole.substr(0, n));
    EXPECT_TRUE(o == 1 || o == 6) << n;
  }
  // The directory offset points almost 4 GiB past the end, so reading the count fails.
  std::string far_directory = std::string("II*\0", 4) + u32(0xFFFFFFF0u, true);
  EXPECT_EQ(tiff_orientation(far_directory), 1);
  // 65535 entries are claimed but none exist, so the first entry read fails and the search stops
  // there.
  std::string many_entries = std::string("II*\0", 4) + u32(8, true) + u16(0xFFFF, true);
  EXPECT_EQ(tiff_orientation(many_entries), 1);
}

}  // namespace
}  // namespace pelorin::ocr
