/*
 * Tests counting and cutting of user-perceived characters, including the per-character byte bound,
 * along with canonical equivalence, Unicode casing, white-space trimming and the first-letter
 * check. It also tests the Regex wrapper: group capture, literal replacement, callback replacement
 * and the time limit stopping a backtracking search.
 */
#include "common/unicode_text.h"

#include <gtest/gtest.h>

namespace pelorin::unicode {
namespace {

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `n` combining acute accents (two bytes each).
std::string marks(std::size_t n) { return repeated("\u0301", n); }

TEST(UnicodeText, CharactersAreWhatAReaderCounts) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::size_t cut;
    std::string first;
  };
  // Each case gives the text, its character count, a cut length and the expected cut.
  const Case cases[] = {
      {"ascii", "hello", 5, 3, "hel"},
      {"shorter than the cut", "hi", 2, 5, "hi"},
      {"CR LF is one", "a\r\nb", 3, 2, "a\r\n"},
      {"combining accent stays with its letter", "e\u0301te\u0301", 3, 1, "e\u0301"},
      {"flag of two regional indicators", "\U0001F1EB\U0001F1F7!", 2, 1, "\U0001F1EB\U0001F1F7"},
      {"family joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 2, 1,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"CJK", "\u4e2d\u6587\u5b57", 3, 2, "\u4e2d\u6587"},
      {"invalid byte reads as one replacement",
       "a\xff"
       "b",
       3, 2, "a\uFFFD"},
      // One character may carry any number of marks: the cut keeps at most
      // 32 bytes a character, at a code point.
      {"a character of 40 marks", "e" + marks(40) + "x", 2, 1, "e" + marks(15)},
      {"a character of 520,000 marks", "N" + marks(520000), 1, 256, "N" + marks(4095)},
      {"many marked characters", repeated("e" + marks(20), 10), 10, 3, repeated("e" + marks(20), 2) + "e" + marks(6)},
      {"empty", "", 0, 3, ""},
  };
  // For the 520,000-accent case the bound is 256 * 32 = 8192 bytes: "N" plus 4095 accents is 8191
  // bytes, and one more would exceed the bound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(characters(c.text), c.count);
    EXPECT_EQ(first_characters(c.text, c.cut), c.first);
  }
}

TEST(UnicodeText, CanonicalFormsCaseAndWhiteSpace) {
  const std::string composed = "Caf\u00e9", decomposed = "Cafe\u0301";
  EXPECT_TRUE(same_text(composed, decomposed));
  EXPECT_FALSE(same_text(composed, "Cafe"));
  EXPECT_FALSE(same_text(composed, "caf\u00e9"));  // case counts
  EXPECT_EQ(canonical(decomposed), composed);
  EXPECT_EQ(lower_canonical("CAFE\u0301"), "caf\u00e9");
  // Precomposed and decomposed capitals lower to the same NFC text.
  EXPECT_EQ(lower_canonical("\u00c9T\u00c9"), lower_canonical("E\u0301TE\u0301"));
  // U+0130 lowers to "i" followed by a combining dot above, so the byte length grows.
  EXPECT_EQ(lower("\u0130stanbul STRASSE"), "i\u0307stanbul strasse");  // full lower-casing
  EXPECT_EQ(code_points("a\u00e9\U0001F600"), std::u32string(U"a\u00e9\U0001F600"));
  EXPECT_EQ(to_utf8(from_code_points(U"\U0001F600x")), "\U0001F600x");

  EXPECT_EQ(trim_white("\u00a0\u2003 text here\r\n\t\u3000"), "text here");
  EXPECT_EQ(trim_white(" \n "), "");

  EXPECT_TRUE(starts_with_letter("\u00e9cole"));
  EXPECT_TRUE(starts_with_letter("\u0301x"));  // a mark
  EXPECT_FALSE(starts_with_letter("1st"));
  EXPECT_FALSE(starts_with_letter("\xff" "a"));
  EXPECT_FALSE(starts_with_letter(""));
}

TEST(UnicodeRegex, SearchesReplacesAndStopsARunawaySearch) {
  auto named = Regex::compile("^(.*?) is speaking$");
  ASSERT_TRUE(named);
  // Case-insensitive matching is the default, so "IS SPEAKING" matches the lower-case pattern.
  auto found = named->search("\u00c9lise Example IS SPEAKING");
  EXPECT_TRUE(found.matched);
  EXPECT_EQ(found.group1, "\u00c9lise Example");
  EXPECT_FALSE(Regex::compile("[unclosed"));

  auto upper = Regex::compile("[A-Z]{2}[0-9]{2}", {.case_insensitive = false});
  ASSERT_TRUE(upper);
  EXPECT_TRUE(upper->matches("id DE44 here"));
  EXPECT_FALSE(upper->matches("id de44 here"));
  // replace_each hands over each match's text and keeps non-ASCII text between matches whole.
  EXPECT_EQ(upper->replace_each("AB12 and CD34 \u00e9", [](const std::string& m) { return m == "AB12" ? "x" : m; }),
            "x and CD34 \u00e9");

  // Replacements and literals are taken as written.
  EXPECT_EQ(Regex::literal("a.b").replace_all("a.b axb A.B", "$1\\"), "$1\\ axb $1\\");

  // Nested quantifiers backtrack at length over 60 letters ending in "!", which cannot match; the
  // default time limit stops the search.
  auto runaway = Regex::compile("^(\\w+\\s?)*$");
  ASSERT_TRUE(runaway);
  std::string hostile(60, 'a');
  hostile += "!";
  // The stopped search counts as no match, and replace_all returns the text unchanged.
  EXPECT_FALSE(runaway->matches(hostile));
  EXPECT_EQ(runaway->replace_all(hostile, "x"), hostile);
  // The same pattern still matches ordinary text within the limit.
  EXPECT_TRUE(runaway->matches("Alice Example"));
}

}  // namespace
}  // namespace pelorin::unicode
