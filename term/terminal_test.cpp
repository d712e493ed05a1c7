// Tables of input bytes and the terminal state they must leave.
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::term {
namespace {

// A row as text: characters (with their zero-width characters), a blank for
// an empty cell, nothing for the second half of a wide character; trailing
// empty cells dropped.
std::string row_text(const Row& row) {
  // Trailing empty cells are cut first, so a row holding nothing gives "" and a pen-drawn leading
  // spacer at the end of a row (empty, see the wide-spacer test) leaves no trailing blank.
  int end = row.size();
  while (end > 0 && row[end - 1].empty()) --end;
  std::string out;
  for (int c = 0; c < end; ++c) {
    if (row[c].wide_spacer()) continue;
    // An empty cell before the last non-empty one keeps its column as a blank; this is how erased
    // cells show, e.g. "   defgh" after CSI 1 K at column 2.
    if (row[c].empty()) out += ' ';
    else row.append_text(c, out);
  }
  return out;
}

// The visible lines joined by '|', a wrapped line marked with '>' at its end.
std::string screen(const Grid& g) {
  std::string out;
  for (int y = 0; y < g.screen_lines(); ++y) {
    // Each line but the first is preceded by '|', so an empty line shows as nothing between two
    // bars, as in "|  bb|cccc".
    if (y) out += '|';
    out += row_text(g.row(y));
    if (g.row(y).wrapped()) out += '>';
  }
  while (!out.empty() && out.back() == '|') out.pop_back();
  return out;
}

// Unlike screen(), empty history lines are kept at either end, so "|a" means an empty line
// followed by "a", oldest first.
std::string history(const Grid& g) {
  std::string out;
  // History lines have negative indices: -history_size() is the oldest and -1 the newest.
  for (int y = -g.history_size(); y < 0; ++y) {
    if (y > -g.history_size()) out += '|';
    out += row_text(g.row(y));
    if (g.row(y).wrapped()) out += '>';
  }
  return out;
}

// "col,line" with a '+' when a wrap is pending.
std::string cursor(const Grid& g) {
  const Cursor& c = g.cursor();
  // For example five characters on a five-column line give "4,0+": the cursor stays on the last
  // column with the wrap pending.
  return std::to_string(c.col) + "," + std::to_string(c.line) + (c.pending_wrap ? "+" : "");
}

// An omitted history expects the primary history to be empty; writes are fed one by one so that a
// case can split a sequence between calls.
struct ScreenCase {
  const char* name;
  int cols, rows;
  std::vector<std::string> writes;
  std::string screen;
  std::string cursor;
  std::string history = "";
};

class ScreenTable : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTable, LeavesExpectedScreen) {
  const ScreenCase& c = GetParam();
  // A limit of 100 keeps every line any case scrolls out, so history always shows all that the
  // primary grid gave up.
  Terminal t(c.cols, c.rows, 100);
  for (const auto& w : c.writes) t.feed(w);
  EXPECT_EQ(screen(t.active()), c.screen);
  EXPECT_EQ(cursor(t.active()), c.cursor);
  // The primary history is checked even when the alternate grid is active, which shows that
  // switching screens leaves it alone.
  EXPECT_EQ(history(t.primary()), c.history);
}

const ScreenCase kScreenCases[] = {
    {"print_and_line_ends", 10, 3, {"ab\r\ncd"}, "ab|cd", "2,1"},
    {"wrap_pending_after_last_column", 5, 3, {"abcde"}, "abcde", "4,0+"},
    {"wrap_sets_flag_on_continued_row", 5, 3, {"abcdef"}, "abcde>|f", "1,1"},
    {"carriage_return_cancels_pending_wrap", 5, 3, {"abcde\rX"}, "Xbcde", "1,0"},
    {"backspace_from_pending_wrap", 5, 3, {"abcde\bX"}, "abcXe", "4,0"},
    {"autowrap_off_overwrites_last_column", 5, 2, {"\x1b[?7labcdefg"}, "abcdg", "4,0+"},
    {"scrolling_feeds_history", 5, 2, {"1\r\n2\r\n3\r\n4"}, "3|4", "1,1", "1|2"},
    {"cursor_position_and_erase_to_end", 8, 3, {"abcdefgh\x1b[1;3H\x1b[K"}, "ab", "2,0"},
    {"erase_start_of_line_includes_cursor", 8, 2, {"abcdefgh\x1b[1;3H\x1b[1K"}, "   defgh", "2,0"},
    {"erase_display_below", 4, 3, {"aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[J"}, "aaaa|b", "1,1"},
    {"erase_display_above_includes_cursor", 4, 3, {"aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[1J"}, "|  bb|cccc", "1,1"},
    {"erase_display_above_at_the_last_cell", 4, 2, {"aaaa\r\nbbbb\x1b[1J"}, "", "3,1+"},
    {"insert_characters_shift_right", 6, 2, {"abcdef\x1b[1;2H\x1b[2@"}, "a  bcd", "1,0"},
    {"delete_characters_shift_left", 6, 2, {"abcdef\x1b[1;2H\x1b[2P"}, "adef", "1,0"},
    {"erase_characters_keep_cursor", 6, 2, {"abcdef\x1b[1;2H\x1b[2X"}, "a  def", "1,0"},
    {"insert_lines_in_region", 4, 4, {"1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1b[L"}, "1||2|4", "0,1"},
    {"delete_lines_in_region", 4, 4, {"1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1b[M"}, "1|3||4", "0,1"},
    {"region_below_top_loses_lines", 4, 4, {"\x1b[2;3r\x1b[3;1Ha\r\nb\r\nc"}, "|b|c", "1,2"},
    {"region_at_top_feeds_history", 4, 4, {"\x1b[1;2r\x1b[4;1Hz\x1b[2;1Ha\r\nb\r\nc"}, "b|c||z", "1,1", "|a"},
    {"reverse_index_scrolls_down_at_top", 4, 3, {"a\r\nb\x1b[H\x1bM"}, "|a|b", "0,0"},
    {"tabs_every_eight_columns", 20, 2, {"a\tb\tc"}, "a       b       c", "17,0"},
    {"tab_stop_set_and_cleared", 20, 2, {"\x1b[1;4H\x1bH\x1b[1;1H\tx\x1b[3g\r\ty"}, "   x               y", "19,0+"},
    {"repeat_previous_character", 10, 2, {"ab\x1b[3b"}, "abbbb", "5,0"},
    {"repeat_needs_a_printed_character", 10, 2, {"a\r\x1b[3b"}, "a", "0,0"},
    {"dec_special_graphics", 10, 2, {"\x1b(0lqk\x1b(Bq"}, "\u250C\u2500\u2510q", "4,0"},
    {"shift_out_uses_g1", 10, 2, {"\x1b)0a\x0eq\x0fq"}, "a\u2500q", "3,0"},
    {"origin_mode_addresses_region", 6, 5, {"\x1b[2;4r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy"}, "|x||y", "1,3"},
    {"save_and_restore_cursor", 10, 3, {"ab\x1b" "7\x1b[3;5Hcd\x1b" "8x"}, "abx||    cd", "3,0"},
    {"alternate_screen_keeps_primary", 10, 3, {"main\x1b[?1049halt"}, "    alt", "7,0"},
    {"leaving_alternate_restores_cursor", 10, 3, {"main\x1b[?1049h\x1b[3;3Halt\x1b[?1049lX"}, "mainX", "5,0"},
    {"wide_character_takes_two_columns", 6, 2, {"a\u4e00b"}, "a\u4e00b", "4,0"},
    {"wide_character_moves_on_at_margin", 4, 2, {"abc\u4e00"}, "abc>|\u4e00", "2,1"},
    {"overwriting_second_half_blanks_first", 6, 2, {"\u4e00\u4e8c\x1b[1;2Hx"}, " x\u4e8c", "2,0"},
    {"overwriting_first_half_blanks_second", 6, 2, {"\u4e00\u4e8c\x1b[1;1Hx"}, "x \u4e8c", "1,0"},
    {"text_run_breaks_wide_characters_at_both_ends", 6, 2, {"\u4e00\u4e00\u4e00\x1b[1;2Habcd"}, " abcd", "5,0"},
    {"wide_character_dropped_at_margin_without_autowrap", 4, 2, {"\x1b[?7labc\u4e00"}, "abc", "3,0"},
    {"insert_mode_shifts_the_rest_right", 6, 2, {"abc\x1b[1;1H\x1b[4hXY"}, "XYabc", "2,0"},
    {"insert_mode_drops_a_wide_character_cut_at_the_edge", 4, 2, {"ab\u4e00\x1b[1;1H\x1b[4hX"}, "Xab", "1,0"},
    {"repeat_wide_character", 6, 2, {"\u4e00\x1b[2b"}, "\u4e00\u4e00\u4e00", "5,0+"},
    {"combining_character_joins_previous", 6, 2, {"e\u0301x"}, "e\u0301x", "2,0"},
    {"combining_character_at_pending_wrap", 3, 2, {"abc\u0308"}, "abc\u0308", "2,0+"},
    {"combining_without_character_is_dropped", 6, 2, {"\u0301a"}, "a", "1,0"},
    // The mark of a wide character whose second half was overwritten goes with it.
    {"combining_after_broken_wide_character", 6, 2, {"\u4e00\u0301\x1b[1;2Hx\x1b[1;1Hy\u0300"}, "y\u0300x", "1,0"},
    {"queries_get_no_answer_and_change_nothing", 10, 2, {"a\x1b[6n\x1b[c\x1b[>c\x1b]10;?\x07" "b"}, "ab", "2,0"},
    {"dcs_apc_pm_sos_are_consumed", 10, 2, {"a\x1bP1$r0m\x1b\\b\x1b_x\x1b\\c\x1b^y\x1b\\d\x1bXz\x1b\\e"}, "abcde", "5,0"},
    {"osc_ended_by_bel_or_st", 10, 2, {"\x1b]0;t\x07" "a\x1b]2;u\x1b\\b"}, "ab", "2,0"},
    {"cancel_aborts_a_sequence", 10, 2, {"\x1b[31\x18x"}, "x", "1,0"},
    {"invalid_utf8_becomes_replacement", 10, 2, {"a\xff" "b\xc3" "c\xe2\x82", "d"}, "a\uFFFDb\uFFFDc\uFFFDd", "7,0"},
    {"utf8_split_between_writes", 10, 2, {"\xe4\xb8", "\xad" "A"}, "\u4e2dA", "3,0"},
    {"escape_sequence_split_between_writes", 10, 2, {"\x1b[", "2", ";3H", "x"}, "|  x", "3,1"},
    {"raw_c1_byte_is_not_a_control", 10, 2, {"a\x9b" "31mb"}, "a\uFFFD31mb", "6,0"},
    {"utf8_encoded_c1_is_a_control", 10, 2, {"a\u009b" "2Cb"}, "a  b", "4,0"},
    {"full_reset_clears_everything", 5, 2, {"1\r\n2\r\n3\x1b[31m\x1b" "c"}, "", "0,0"},
};

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, ScreenTable, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StyleCase {
  const char* name;
  // The parameters between CSI and the final 'm', e.g. "38;5;196".
  const char* sgr;
  Style expected;
};

class SgrTable : public ::testing::TestWithParam<StyleCase> {};

TEST_P(SgrTable, SetsPenAndCell) {
  const StyleCase& c = GetParam();
  Terminal t(10, 2, 0);
  // The "x" printed after the SGR lands in cell (0,0), so the same style is checked both in the
  // pen and in a written cell.
  t.feed(std::string("\x1b[") + c.sgr + "mx");
  EXPECT_EQ(t.pen().style, c.expected);
  EXPECT_EQ(t.active().cell(0, 0).style, c.expected);
}

Style with(Colour fg, Colour bg, std::uint16_t attrs) { return Style{fg, bg, attrs}; }
// A default style with only the underline kind set.
Style underlined(Underline u) {
  Style s;
  s.set_underline(u);
  return s;
}

// The expectations fix how parameters are consumed: in "38;2;1;2;3;1" the colour takes exactly
// three components and the trailing 1 still sets bold; "58;2;1;2;3;1" skips the underline colour
// the same way; in "4:4;4:5" the later underline wins; "38;2;300;1;1" leaves the default style.
const StyleCase kSgrCases[] = {
    {"reset", "1;31;0", Style{}},
    {"empty_is_reset", "", Style{}},
    {"named_colours", "31;42", with(Colour::indexed(1), Colour::indexed(2), 0)},
    {"bright_colours", "91;102", with(Colour::indexed(9), Colour::indexed(10), 0)},
    {"palette_semicolon", "38;5;196;48;5;17", with(Colour::indexed(196), Colour::indexed(17), 0)},
    {"palette_colon", "38:5:208", with(Colour::indexed(208), {}, 0)},
    {"rgb_semicolon", "38;2;10;20;30", with(Colour::rgb(10, 20, 30), {}, 0)},
    {"rgb_colon_with_colour_space", "48:2::40:50:60", with({}, Colour::rgb(40, 50, 60), 0)},
    {"rgb_followed_by_more", "38;2;1;2;3;1", with(Colour::rgb(1, 2, 3), {}, attr::kBold)},
    {"malformed_colour_is_ignored", "38;2;300;1;1", Style{}},
    {"default_colours", "31;41;39;49", Style{}},
    {"attributes", "1;2;3;5;7;8;9;53",
     with({}, {},
          attr::kBold | attr::kDim | attr::kItalic | attr::kBlink | attr::kInverse | attr::kHidden |
              attr::kStrikethrough | attr::kOverline)},
    {"normal_intensity_clears_bold_and_dim", "1;2;22", Style{}},
    {"attribute_resets", "3;5;7;8;9;53;23;25;27;28;29;55", Style{}},
    {"underline_single", "4", underlined(Underline::single)},
    {"underline_double", "21", underlined(Underline::doubled)},
    {"underline_curly", "4:3", underlined(Underline::curly)},
    {"underline_dotted_and_dashed", "4:4;4:5", underlined(Underline::dashed)},
    {"underline_off", "4:3;24", Style{}},
    {"underline_colour_is_skipped", "58;2;1;2;3;1", with({}, {}, attr::kBold)},
};

INSTANTIATE_TEST_SUITE_P(Terminal, SgrTable, ::testing::ValuesIn(kSgrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, ModesFollowSetAndReset) {
  Terminal t(10, 2, 0);
  // ESC = sets the keypad mode; ?1002 is the only mouse protocol set, so click and motion stay
  // off.
  t.feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[4h\x1b[?6h\x1b[?1004h\x1b[?7l\x1b[?25l\x1b[?1002h");
  Modes m = t.modes();
  EXPECT_TRUE(m.application_cursor && m.application_keypad && m.bracketed_paste && m.insert && m.origin &&
              m.focus_reporting && m.mouse_drag);
  EXPECT_FALSE(m.autowrap || m.cursor_visible || m.mouse_click || m.mouse_motion);
  // One mouse protocol at a time; resetting any turns reporting off.
  t.feed("\x1b[?1003h");
  EXPECT_TRUE(t.modes().mouse_motion && !t.modes().mouse_drag);
  // 1000 is not the active protocol here, yet resetting it still turns off every mouse mode.
  t.feed("\x1b[?1000l");
  EXPECT_FALSE(t.modes().mouse_motion || t.modes().mouse_drag || t.modes().mouse_click);
  // ESC > is the reset counterpart of ESC =.
  t.feed("\x1b[?1l\x1b>\x1b[?2004l\x1b[4l\x1b[?6l\x1b[?1004l\x1b[?7h\x1b[?25h");
  m = t.modes();
  EXPECT_FALSE(m.application_cursor || m.application_keypad || m.bracketed_paste || m.insert || m.origin ||
               m.focus_reporting);
  EXPECT_TRUE(m.autowrap && m.cursor_visible);
}

TEST(Terminal, CursorShapeFromDecscusr) {
  Terminal t(10, 2, 0);
  // The space before 'q' is the intermediate byte of DECSCUSR; 5 gives a blinking bar and 4 a
  // steady underline.
  t.feed("\x1b[5 q");
  EXPECT_EQ(t.cursor_shape(), CursorShape::bar);
  EXPECT_TRUE(t.cursor_blink());
  t.feed("\x1b[4 q");
  EXPECT_EQ(t.cursor_shape(), CursorShape::underline);
  EXPECT_FALSE(t.cursor_blink());
}

TEST(Terminal, HistoryKeepsTheNewestLinesWithinTheLimit) {
  // Worked numbers: 5000 numbered lines, each ended by CR LF, on 24 lines leave "4978" to "5000"
  // and the empty cursor line on the screen; the history ends with "4977" and, holding 1064 lines,
  // starts at 4977 - 1063 = 3914.
  Terminal t(20, 24, 1064);
  std::string out;
  for (int i = 1; i <= 5000; ++i) out += std::to_string(i) + "\r\n";
  t.feed(out);
  const Grid& g = t.primary();
  ASSERT_EQ(g.history_size(), 1064);
  EXPECT_EQ(row_text(g.row(-1)), "4977");
  EXPECT_EQ(row_text(g.row(-1064)), "3914");
  EXPECT_EQ(row_text(g.row(0)), "4978");
  // Lowering the limit drops the oldest lines at once; raising it keeps what is left.
  t.set_scrollback_limit(40);
  EXPECT_EQ(g.history_size(), 40);
  EXPECT_EQ(row_text(g.row(-40)), "4938");
  t.set_scrollback_limit(1064);
  EXPECT_EQ(g.history_size(), 40);
  // The raised limit lets new lines grow the history again, one per scrolled line.
  t.feed("x\r\n");
  EXPECT_EQ(g.history_size(), 41);
}

TEST(Terminal, LinesAfterDroppedHistoryStartBlank) {
  // Rows dropped from the history are reused for new lines: none of their text,
  // wrap flags or zero-width characters may show again.
  Terminal t(4, 2, 100);
  std::string out;
  // Each pass fills two four-column rows, the first with a zero-width character on its first cell
  // and a wrap flag, so the dropped rows carry all three kinds of leftovers.
  for (int i = 0; i < 20; ++i) out += "e\xcc\x81" "bcdwxyz";
  t.feed(out);
  t.set_scrollback_limit(0);
  t.set_scrollback_limit(100);
  // Three line feeds on a two-line screen scroll both screen rows out, so every screen row now
  // comes from a reused row.
  t.feed("\r\n\r\n\r\n");
  const Grid& g = t.primary();
  EXPECT_EQ(screen(g), "");
  // screen() cannot show a row-level table of zero-width characters that no cell points at; this
  // checks for one directly.
  for (int line = 0; line < g.screen_lines(); ++line) EXPECT_FALSE(g.row(line).has_combining_entries()) << line;
}

TEST(Terminal, HistoryGenerationRisesWhenHistoryIsDiscarded) {
  Terminal t(10, 2, 100);
  t.feed("1\r\n2\r\n3\r\n");
  const auto g0 = t.history_generation();
  t.feed("\x1b[3J");
  EXPECT_EQ(t.primary().history_size(), 0);
  EXPECT_GT(t.history_generation(), g0);

  t.feed("4\r\n5\r\n6\r\n");
  const auto g1 = t.history_generation();
  t.feed("\x1b" "c");
  EXPECT_EQ(t.primary().history_size(), 0);
  EXPECT_GT(t.history_generation(), g1);

  t.feed("7\r\n8\r\n9\r\n");
  const auto g2 = t.history_generation();
  t.erase_history();
  EXPECT_EQ(t.primary().history_size(), 0);
  EXPECT_GT(t.history_generation(), g2);

  // On the alternate screen CSI 3 J erases the alternate grid's (empty)
  // history; the primary history and the generation stay.
  t.feed("a\r\nb\r\nc\r\n\x1b[?1049h");
  const auto g3 = t.history_generation();
  const int h = t.primary().history_size();
  t.feed("\x1b[3J");
  EXPECT_EQ(t.history_generation(), g3);
  EXPECT_EQ(t.primary().history_size(), h);
}

TEST(Terminal, PrimaryHistoryIsFrozenWhileAlternateScreenIsActive) {
  Terminal t(10, 3, 100);
  // On three lines "1" is scrolled into the history, so h is 1.
  t.feed("1\r\n2\r\n3\r\n4");
  const int h = t.primary().history_size();
  t.feed("\x1b[?1049h");
  // The alternate grid is built with a history limit of 0, so the 50 lines scrolled there are lost
  // rather than kept anywhere.
  for (int i = 0; i < 50; ++i) t.feed("alt\r\n");
  EXPECT_EQ(t.primary().history_size(), h);
  EXPECT_EQ(t.alternate().history_size(), 0);
  EXPECT_EQ(screen(t.primary()), "2|3|4");
  t.feed("\x1b[?1049l");
  // Leaving the alternate screen shows the primary lines as they were before the switch.
  EXPECT_EQ(screen(t.active()), "2|3|4");
}

TEST(Terminal, CellsRecordWideSpacersAndLeadingSpacer) {
  Terminal t(4, 2, 0);
  t.feed("ab\u4e00" "c\u4e8c");
  const Grid& g = t.active();
  EXPECT_TRUE(g.cell(0, 2).wide());
  EXPECT_TRUE(g.cell(0, 3).wide_spacer());
  EXPECT_TRUE(g.row(0).wrapped());
  EXPECT_EQ(g.cell(1, 0).ch, U'c');
  EXPECT_TRUE(g.cell(1, 1).wide());
  t.feed("\r\n\x1b[44mabc\u4e09");  // the wide character moves on and scrolls row 1 up
  // Column 3 of the "abc" row could not hold the wide character, so it was left as an empty
  // leading spacer and the character moved to the next row.
  EXPECT_TRUE(g.cell(0, 3).leading_spacer());
  EXPECT_TRUE(g.cell(0, 3).empty());
  EXPECT_EQ(g.cell(0, 3).style.bg, Colour::indexed(4));  // drawn with the pen
  EXPECT_TRUE(g.cell(1, 0).wide());
}

TEST(Terminal, EraseUsesCurrentBackgroundOnly) {
  Terminal t(6, 2, 0);
  // Bold and red are set as well as the blue background, yet the erased cells must take only the
  // background.
  t.feed("abcdef\x1b[1;31;44m\x1b[1;3H\x1b[K");
  const Cell& c = t.active().cell(0, 4);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.style, with({}, Colour::indexed(4), 0));
}

TEST(Terminal, HyperlinkPresenceIsRecorded) {
  Terminal t(20, 2, 0);
  // OSC 8 with a URI opens a link and OSC 8 with empty parameters closes it; only the presence
  // flag on each printed cell is checked.
  t.feed("a\x1b]8;id=1;http://x\x1b\\b\x1b]8;;\x1b\\c");
  const Grid& g = t.active();
  EXPECT_FALSE(g.cell(0, 0).hyperlink());
  EXPECT_TRUE(g.cell(0, 1).hyperlink());
  EXPECT_FALSE(g.cell(0, 2).hyperlink());
}

TEST(Terminal, ParametersBeyondTheLimitAreDroppedSafely) {
  Terminal t(10, 2, 0);
  std::string many = "\x1b[";
  for (int i = 0; i < 100; ++i) many += "1;";
  // 100 parameters precede 31; the first one (1, bold) must still apply, and numbers too large for
  // an int must not break positioning.
  t.feed(many + "31mx\x1b[99999999999;99999999999Hy");
  EXPECT_TRUE(t.active().cell(0, 0).style.has(attr::kBold));
  EXPECT_EQ(cursor(t.active()), "9,1+");  // huge positions clamp to the corner
}

TEST(Terminal, ReflowJoinsAndSplitsWrappedLines) {
  Terminal t(10, 4, 100);
  // The 20 characters fill two wrapped rows at ten columns and "$ " goes on the third, cursor at
  // 2,2.
  t.feed("0123456789abcdefghij\r\n$ ");
  t.resize(5, 4);
  // At five columns the 20 characters need four rows and "$ " a fifth, which is more than four
  // lines, so the oldest row "01234" enters the history.
  EXPECT_EQ(history(t.primary()), "01234>");
  EXPECT_EQ(screen(t.primary()), "56789>|abcde>|fghij|$ ");
  EXPECT_EQ(cursor(t.primary()), "2,3");
  t.resize(20, 4);
  EXPECT_EQ(history(t.primary()), "");
  // At twenty columns the whole line fits in one row, so the history row is rejoined with the rest
  // and pulled back onto the screen.
  EXPECT_EQ(screen(t.primary()), "0123456789abcdefghij|$ ");
  EXPECT_EQ(cursor(t.primary()), "2,1");
}

// History rows put back before the oldest (kept elsewhere meanwhile, at the
// width they had then) are reflowed with the rest at the next width change:
// a line split between them and the grid's own history is joined again.
TEST(Terminal, RestoredHistoryIsReflowedWithTheRest) {
  Terminal kept(6, 2, 100);  // the rows as they were, at six columns
  kept.feed("abcdefghijkl\r\nmnop");
  std::vector<Row> rows{kept.primary().row(-1)};  // "abcdef", wrapped into "ghijkl"
  Terminal t(4, 2, 100);
  // At four columns this gives history rows "wxyz>", "ghij>", "kl" and "mnop" on the screen above
  // the empty cursor line.
  t.feed("wxyzghijkl\r\nmnop\r\n");
  t.set_scrollback_limit(2);  // "wxyz" goes: "ghij" continues a line that is gone
  t.set_scrollback_limit(100);
  ASSERT_EQ(history(t.primary()), "ghij>|kl");
  ASSERT_TRUE(t.primary().row(-2).continued());
  t.restore_history(std::move(rows));
  EXPECT_EQ(history(t.primary()), "abcdef>|ghij>|kl");
  EXPECT_FALSE(t.primary().row(-3).continued());
  EXPECT_TRUE(t.primary().row(-2).continued());
  // At twelve columns the restored "abcdef" joins "ghij" and "kl" into one row of exactly twelve
  // cells.
  t.resize(12, 2);
  EXPECT_EQ(history(t.primary()), "abcdefghijkl");
  EXPECT_EQ(screen(t.primary()), "mnop");
  // Beyond the limit the oldest go; the first left keeps that it continues one.
  Terminal small(4, 2, 1);
  // Limit 1: of the two rows given, "abcdef" goes and "ghijkl" stays at its six-column width in
  // the four-column grid until a resize rewraps it.
  small.restore_history({kept.primary().row(-1), kept.primary().row(0)});
  EXPECT_EQ(history(small.primary()), "ghijkl");
  EXPECT_TRUE(small.primary().row(-1).continued());
}

TEST(Terminal, ReflowMovesWideCharacterAndKeepsCombining) {
  Terminal t(6, 3, 100);
  t.feed("abe\u0301\u4e00\u4e8c\r\n$ ");
  t.resize(4, 3);
  EXPECT_EQ(screen(t.primary()), "abe\u0301>|\u4e00\u4e8c|$ ");
}

TEST(Terminal, AlternateGridIsCutNotReflowed) {
  Terminal t(8, 3, 100);
  t.feed("\x1b[?1049habcdefgh");
  t.resize(4, 3);
  EXPECT_EQ(screen(t.alternate()), "abcd");
  // Widening again does not bring "efgh" back: the cut cells are gone.
  t.resize(8, 3);
  EXPECT_EQ(screen(t.alternate()), "abcd");
}

TEST(Terminal, SizesOutsideTheRangeThrow) {
  EXPECT_THROW(Terminal(0, 24, 0), std::invalid_argument);
  EXPECT_THROW(Terminal(80, 0, 0), std::invalid_argument);
  EXPECT_THROW(Terminal(kMaxColumns + 1, 24, 0), std::invalid_argument);
  Terminal t(80, 24, 0);
  EXPECT_THROW(t.resize(80, kMaxLines + 1), std::invalid_argument);
  // A refused resize leaves the terminal at its old size.
  EXPECT_EQ(t.columns(), 80);  // unchanged after the refused resize
}

TEST(Terminal, ReadingALineOutsideTheGridThrows) {
  Terminal t(10, 3, 100);
  t.feed("1\r\n2\r\n3\r\n4");
  // After "1" to "4" on three lines the primary history holds one line, so -1 is the only valid
  // negative index and 3 is past the last screen line.
  EXPECT_NO_THROW(t.primary().row(-1));
  EXPECT_THROW(t.primary().row(-2), std::out_of_range);
  EXPECT_THROW(t.primary().row(3), std::out_of_range);
  // The alternate grid has no history, so any negative line is outside it.
  EXPECT_THROW(t.alternate().row(-1), std::out_of_range);
}

}  // namespace
}  // namespace pelorin::term
