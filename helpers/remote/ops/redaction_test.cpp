#include "helpers/remote/ops/redaction.h"

#include <gtest/gtest.h>

namespace pelorin::remote {
namespace {

using Runs = std::vector<std::string>;

TEST(DigitRuns, ExamplesFromTheRules) {
  struct Case {
    const char* name;
    std::string text;
    bool collapse;
    Runs want;
  };
  const Case cases[] = {
      {"card in blocks", "4111 1111 1111 1111", false, {"4111 1111 1111 1111"}},
      {"card with collapse", "4111 1111 1111 1111", true, {"4111 1111 1111 1111", "4111111111111111"}},
      {"zero-width spaces", "4111\u200B1111\u200B1111\u200B1111", false, {"4111111111111111", "4111 1111 1111 1111"}},
      {"mixed separators need the loose pass", "4111-1111.1111-1111", false, {"4111 1111 1111 1111"}},
      {"dialling prefix dropped", "+1 415 555 1234 5678", false, {"415 555 1234 5678"}},
      {"date", "24.12.2024", false, {}},
      {"too few digits", "call 555 1234", false, {}},
      {"gap of four units never joins", "4111 abcd 1111 1111 1111", false, {}},
      {"two letters join only through the letter pass", "4111 ab 1111 1111 1111", false, {"4111 1111 1111 1111"}},
      {"single letter joins", "4111x1111x1111x1111", false, {"4111 1111 1111 1111"}},
      {"spaced letter joins", "4111 x 1111 x 1111 x 1111", false, {"4111 1111 1111 1111"}},
      {"Arabic-Indic digits", "\u0664\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661",
       false, {"4111 1111 1111 1111"}},
      {"full-width digits", "\uFF14\uFF11\uFF11\uFF11 1111 1111 1111", false, {"4111 1111 1111 1111"}},
      {"valid IBAN blanked", "GB82 WEST 1234 5698 7654 32", false, {}},
      {"valid IBAN without spaces", "GB82WEST12345698765432", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(digit_runs(c.text, c.collapse), c.want) << c.name;
  // A wrong check digit is scanned like any other text.
  EXPECT_FALSE(digit_runs("GB83 WEST 1234 5698 7654 32", false).empty());
}

TEST(DigitRuns, BlankingAndJoins) {
  EXPECT_EQ(blank_ids("id 123E4567-E89B-12D3-A456-426614174000 end"), "id x end");
  EXPECT_EQ(blank_ids("id 123e4567-e89b-12d3-a456-426614174000"), "id x");
  EXPECT_TRUE(iban_valid("GB82 WEST 1234 5698 7654 32"));
  EXPECT_FALSE(iban_valid("GB83 WEST 1234 5698 7654 32"));
  EXPECT_FALSE(iban_valid("GB82 WEST"));
  EXPECT_EQ(blank_ids("no 12-3456-1234567-12 here"), "no x here");
  EXPECT_EQ(blank_ids("9 12-3456-1234567-12"), "9 12-3456-1234567-12");  // a digit in front
  EXPECT_EQ(blank_ids("12-3456 1234567-12"), "12-3456 1234567-12");      // separators differ
  struct Gap {
    std::u32string gap;
    bool joins;
  };
  const Gap gaps[] = {{U" ", true}, {U"-", true}, {U"x", true}, {U" x ", true}, {U"xx", true},
                      {U"ab", false}, {U"x-", false}, {U"  ", true}};
  for (const auto& g : gaps) EXPECT_EQ(gap_joins(g.gap), g.joins) << std::string(g.gap.begin(), g.gap.end());
}

TEST(DigitRuns, NewRunsAndCap) {
  EXPECT_EQ(new_runs({"1", "1", "2"}, {"1"}), (Runs{"1", "2"}));
  Runs many;
  for (int i = 0; i < 20; ++i) many.push_back(std::to_string(i));
  auto last = new_runs(many, {});
  ASSERT_EQ(last.size(), 16u);
  EXPECT_EQ(last.front(), "4");
  // The cap drops the oldest findings first.
  std::string text;
  for (int i = 0; i < 3; ++i) text += "4111 1111 1111 111" + std::to_string(i) + " and more words here; ";
  auto capped = digit_runs(text, false, 2);
  EXPECT_EQ(capped, (Runs{"4111 1111 1111 1111", "4111 1111 1111 1112"}));
}

}  // namespace
}  // namespace pelorin::remote
