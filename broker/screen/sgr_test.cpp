/*
 * Checks sgr_diff against expected escape texts for each colour form (basic, bright, 256-index,
 * direct), for resets to the default and for flag changes. The expected strings also fix the
 * parameter order: foreground, background, inverse, bold and dim, underline, hidden, italic,
 * strikeout.
 */
#include "broker/screen/sgr.h"

#include <gtest/gtest.h>

namespace pelorin::screen {
namespace {

CellStyle fg_indexed(std::uint8_t i) {
  CellStyle s;
  s.fg_kind = colour_indexed;
  s.fg_value = {i, 0, 0};
  return s;
}

// The style is taken by value, so the default argument or the passed style is copied and only its
// flags are replaced.
CellStyle with_flags(std::uint16_t flags, CellStyle s = {}) {
  s.flags = flags;
  return s;
}

struct SgrCase {
  const char* name;
  CellStyle new_style;
  CellStyle old_style;
  const char* expected;
};

TEST(SgrDiff, GivesTheFewestParameters) {
  CellStyle rgb;
  rgb.fg_kind = colour_direct;
  rgb.fg_value = {10, 20, 30};
  CellStyle blue_bg;
  blue_bg.bg_kind = colour_indexed;
  blue_bg.bg_value = {4, 0, 0};
  CellStyle bright_bg = blue_bg;
  bright_bg.bg_value = {12, 0, 0};
  CellStyle bg_200 = blue_bg;
  bg_200.bg_value = {200, 0, 0};
  CellStyle bg_rgb;
  bg_rgb.bg_kind = colour_direct;
  bg_rgb.bg_value = {1, 2, 3};
  CellStyle red_on_blue = fg_indexed(1);
  red_on_blue.bg_kind = colour_indexed;
  red_on_blue.bg_value = {4, 0, 0};
  // Unused value bytes do not make two styles differ.
  CellStyle stale_default;
  stale_default.fg_value = {9, 9, 9};

  // In "every toggle on" the old bold is dropped, so 22 follows 7 and neither 1 nor 2 is added. In
  // "add bold and dim", 23 turns italic off after 1;2.
  const SgrCase cases[] = {
      {"equal", fg_indexed(1), fg_indexed(1), ""},
      {"unused values ignored", stale_default, CellStyle{}, ""},
      {"red", fg_indexed(1), {}, "\x1b[31m"},
      {"bright red", fg_indexed(9), {}, "\x1b[91m"},
      {"256 colour", fg_indexed(196), {}, "\x1b[38;5;196m"},
      {"direct colour", rgb, {}, "\x1b[38;2;10;20;30m"},
      {"blue background", blue_bg, {}, "\x1b[44m"},
      {"bright background", bright_bg, {}, "\x1b[104m"},
      {"256 background", bg_200, {}, "\x1b[48;5;200m"},
      {"direct background", bg_rgb, {}, "\x1b[48;2;1;2;3m"},
      {"back to default", {}, red_on_blue, "\x1b[0m"},
      {"fg default only", with_flags(0, blue_bg), red_on_blue, "\x1b[39m"},
      {"bg default only", fg_indexed(1), red_on_blue, "\x1b[49m"},
      {"bold to dim", with_flags(style_dim), with_flags(style_bold), "\x1b[22;2m"},
      {"bold and dim to bold", with_flags(style_bold), with_flags(style_bold | style_dim), "\x1b[22;1m"},
      {"add bold and dim", with_flags(style_bold | style_dim), with_flags(style_italic), "\x1b[1;2;23m"},
      {"every toggle on", with_flags(style_inverse | style_underline | style_hidden | style_italic | style_strikeout),
       with_flags(style_bold), "\x1b[7;22;4;8;3;9m"},
      {"every toggle off", with_flags(style_dim, fg_indexed(2)),
       with_flags(style_dim | style_inverse | style_underline | style_hidden | style_italic | style_strikeout,
                  fg_indexed(2)),
       "\x1b[27;24;28;23;29m"},
  };
  for (const auto& c : cases) {
    SgrParams d = sgr_diff(c.new_style, c.old_style);
    // An empty diff is compared as an empty string, because format_sgr would still wrap zero
    // parameters in ESC [ and m.
    EXPECT_EQ(d.empty() ? std::string() : format_sgr(d), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::screen
