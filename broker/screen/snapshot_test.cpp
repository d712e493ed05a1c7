#include "broker/screen/snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "broker/screen/screen_state.h"

namespace pelorin::screen {
namespace {

struct SnapshotCase {
  const char* name;
  int cols, rows;
  std::string bytes;
  std::string expected;
};

TEST(Snapshot, ExactTexts) {
  const SnapshotCase cases[] = {
      {"empty screen", 80, 24, "", ""},
      {"hello", 80, 24, "hello", "hello"},
      {"red word then default text", 80, 24, "\x1b[31mred\x1b[0m text", "\x1b[31mred\x1b[0m text"},
      {"bright red", 80, 24, "\x1b[91mx", "\x1b[91mx"},
      {"colour 196", 80, 24, "\x1b[38;5;196mx", "\x1b[38;5;196mx"},
      {"direct colour", 80, 24, "\x1b[38;2;10;20;30mx", "\x1b[38;2;10;20;30mx"},
      {"bold to dim", 80, 24, "\x1b[1mA\x1b[22;2mB", "\x1b[1mA\x1b[22;2mB"},
      {"bold and dim to bold", 80, 24, "\x1b[1;2mA\x1b[22;1mB", "\x1b[1;2mA\x1b[22;1mB"},
      {"blanks between words", 80, 24, "a   b", "a   b"},
      {"blanks after the last text", 80, 24, "ab   ", "ab\x1b[3C"},
      {"cursor waiting to wrap after blanks", 5, 3, "ab   ", "ab\x1b[2C "},
      {"end of row erased blue", 20, 1, "ab\x1b[44m\x1b[K", "ab\x1b[44m\x1b[18X"},
      // Unwritten rows below show the default background the client already has:
      // they are left out, with the cursor and pen where the row leaves them.
      {"rows below a blue end of row", 20, 3, "ab\x1b[44m\x1b[K", "ab\x1b[44m\x1b[18X"},
      {"wrapped line has no line end", 10, 4, "0123456789abc", "0123456789abc"},
      {"ended line has one", 10, 4, "one\r\ntwo", "one\r\ntwo"},
      // The unwritten cells after "ef" have the default background again.
      {"wrap across a background change", 4, 3, "abcd\x1b[42mef", "abcd-\x1b[1D\x1b[1X\x1b[42mef\x1b[0m\x1b[42m"},
      {"leading spacer runs on", 4, 3, "abc\xe4\xb8\xad", "abc\xe4\xb8\xad"},
      // The spacer takes the pen's background, unlike the cell before it: the filler
      // wrap, then the repair of the spacer cell.
      {"leading spacer with another background", 4, 3, "abc\x1b[42m\xe4\xb8\xad",
       "abc\x1b[42m\x1b[1X--\x1b[1D\x1b[1X\x1b[A\x1b[3C\x1b[1X\x1b[3D\x1b[B\xe4\xb8\xad\x1b[0m\x1b[42m"},
      // The first line continues one scrolled off the screen: a row of spaces
      // wraps into it and is scrolled off again, keeping nothing.
      {"first line continuing one scrolled off", 4, 6, "ifii vqc\x1b[S\r\n", "     \x1b[S\x1b[H vqc\x1b[2B\x1b[3D"},
      // On one row the wrap scrolls the spaces into the client's history, which
      // an erase of the history removes; the first line keeps its mark.
      {"first line continuing one whose history was erased, one row", 2, 1, "cnu\x1b[3J", "   \x1b[3J\x1b[Hu"},
      {"cursor below the last row", 80, 24, "hi\x1b[5;8H", "hi\x1b[4B\x1b[5C"},
      {"cursor waiting to wrap", 5, 3, "abcde", "abcde"},
      {"pen after the cursor move", 80, 24, "x\x1b[3;1H\x1b[4m", "x\x1b[2B\x1b[1D\x1b[4m"},
      {"mode suffix", 80, 24, "\x1b[?2004h\x1b[?1002h", "\x1b[?2004h\x1b[?1002h"},
      {"all modes, motion wins", 80, 24,
       "\x1b[?1h\x1b=\x1b[?2004h\x1b[4h\x1b[?6h\x1b[?1004h\x1b[?7l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?25l",
       "\x1b[?1h\x1b[?66h\x1b[?2004h\x1b[4h\x1b[?6h\x1b[?1004h\x1b[?7l\x1b[?1003h\x1b[1;1H"},
      {"alternate screen", 20, 4, "main\x1b[?1049h\x1b[2;3Halt", "main\x1b[?1049h\x1b[H\r\n  alt"},
      // Entering keeps the cursor column, so X lands after four blanks.
      {"alternate screen with a pen", 20, 4, "main\x1b[?1049h\x1b[33mX", "main\x1b[?1049h\x1b[H    \x1b[33mX"},
      // The primary part ends with the primary pen, which leaving restores; the
      // alternate part then starts from default attributes.
      {"alternate screen, pens on both sides", 20, 4, "\x1b[32mgreen\x1b[?1049h\x1b[35mX",
       "\x1b[32mgreen\x1b[?1049h\x1b[H\x1b[0m     \x1b[35mX"},
      // Switching origin mode on and setting a region home the cursor, so it is
      // placed again, counted from the region's top.
      {"origin mode", 20, 8, "\x1b[3;6r\x1b[?6h\x1b[2;3Hx", "\r\n\r\n\r\n  x\x1b[?6h\x1b[3;6r\x1b[2;4H"},
      // The next character scrolls the region; its cursor waits again.
      {"scroll region, cursor waiting to wrap", 5, 3, "\x1b[1;2r\x1b[2;1Habcde", "\r\nabcde\x1b[1;2r\x1b[2;5He"},
      // Leaving the alternate screen in origin mode puts the cursor into the
      // primary region, which is set before the switch.
      {"primary region behind the alternate screen", 2, 4, "\x1b[3;6r\x1b[?1049h\x1b[?6h",
       "\x1b[3;4r\x1b[1;1H\x1b[?1049h\x1b[H\x1b[?6h\x1b[1;1H"},
      // A cursor waiting to wrap waits again after the last cell is printed once more.
      {"origin mode, cursor waiting to wrap after a red blank", 5, 3, "\x1b[?6habcd\x1b[41m ",
       "abcd\x1b[41m\x1b[1X \x1b[?6h\x1b[1;5H "},
      {"origin mode, cursor waiting to wrap after a wide character", 5, 3, "\x1b[?6h\x1b[4mabc\xe4\xb8\xad\x1b[24m",
       "\x1b[4mabc\xe4\xb8\xad\x1b[0m\x1b[?6h\x1b[1;4H\x1b[4m\xe4\xb8\xad\x1b[0m"},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(c.cols, c.rows);
    feed_screen(s, c.bytes);
    EXPECT_EQ(snapshot_screen(s), c.expected) << c.name;
  }
}

TEST(Snapshot, IncludesTheHistoryThenTheScreen) {
  Screen s = new_screen(10, 3);
  std::string bytes;
  for (int i = 1; i <= 100; ++i) bytes += (i > 1 ? "\r\n" : "") + std::to_string(i);
  feed_screen(s, bytes);
  ASSERT_GT(s.state().history.size(), 0u);
  std::string expected;
  for (int i = 1; i <= 100; ++i) expected += (i > 1 ? "\r\n" : "") + std::to_string(i);
  EXPECT_EQ(snapshot_screen(s), expected);
}

TEST(Snapshot, TooLargeTextDropsHalfTheCompactHistoryAtATime) {
  Screen s = new_screen(10, 3);
  std::string bytes;
  for (int i = 1; i <= 200; ++i) bytes += (i > 1 ? "\r\n" : "") + std::string("L") + std::to_string(i) + ".";
  feed_screen(s, bytes);
  const std::size_t h = s.state().history.size();  // 157 compact rows, L1..L157
  ASSERT_EQ(h, 157u);
  const std::string full = snapshot_screen(s);
  ASSERT_EQ(full.find("L1."), 0u);

  // Just too large: the oldest half (78 rows) goes.
  std::string half = snapshot_screen_capped(s, full.size() - 1);
  EXPECT_EQ(half.find("L1."), std::string::npos);
  EXPECT_EQ(half.find("L78."), std::string::npos);
  EXPECT_EQ(half.find("L79."), 0u);

  // Far too large: every compact row goes, the emulator's rows stay, and the
  // text is returned although it is still above the cap.
  std::string none = snapshot_screen_capped(s, 10);
  EXPECT_EQ(none.find("L158."), 0u);
  EXPECT_NE(none.find("L200."), std::string::npos);
}

TEST(Snapshot, RealCapKeepsTheTextWithinEightMebibytes) {
  // Every cell a different direct colour: far above the cap with full history.
  Screen s = new_screen(200, 50);
  std::string line;
  for (int c = 0; c < 200; ++c)
    line += "\x1b[38;2;" + std::to_string(c) + ";1;2mx";
  for (int i = 0; i < 4100; ++i) feed_screen(s, line + "\r\n");
  ASSERT_EQ(s.state().history.size(), 3960u);
  std::string text = snapshot_screen(s);
  EXPECT_LE(text.size(), kSnapshotSizeCap);
  EXPECT_GT(text.size(), kSnapshotSizeCap / 4);
}

}  // namespace
}  // namespace pelorin::screen
