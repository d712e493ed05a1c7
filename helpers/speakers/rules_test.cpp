/*
 * Tests rules loading, the time limit on regular expressions, capture's participant name rule,
 * uniq's comparison and mask, each on small inline rules texts.
 */
#include "helpers/speakers/rules.h"

#include <gtest/gtest.h>

#include <chrono>

#include "helpers/speakers/reading.h"
#include "helpers/speakers/reports.h"

namespace pelorin::speakers {
namespace {

using json::Json;

Rules rules_of(std::string_view text) { return load_rules(*json::parse(text)); }

TEST(RulesTest, WholeListsAndDroppedEntries) {
  struct Case {
    const char* name;
    const char* rules;
    std::size_t apps, bundles, speaking, share, skip_roles;
  };
  // Each case gives the counts expected for the first app's bundles, speaking patterns and share
  // expressions, and for the skip roles. A wrong-typed element empties its whole list, while a
  // string or pattern that does not compile drops only itself.
  const Case cases[] = {
      {"one non-object app empties the list", R"({"apps": [{"bundles": ["a"]}, 3]})", 0, 0, 0, 0, 0},
      {"a bundle that is not a string empties the bundles", R"({"apps": [{"bundles": ["a", 1]}]})", 1, 0, 0, 0, 0},
      {"a bundle that does not compile is dropped", R"({"apps": [{"bundles": ["(", "b"]}]})", 1, 1, 0, 0, 0},
      {"a bad pattern is dropped, the next kept",
       R"({"apps": [{"speaking": [{"re": "(("}, {"re": "(.+) talks"}, {"re": 4}, {"view": "x"}]}]})", 1, 0, 1, 0, 0},
      {"one non-object pattern empties the patterns", R"({"apps": [{"speaking": [{"re": "a"}, "b"]}]})", 1, 0, 0, 0, 0},
      {"share entries compile one by one", R"({"apps": [{"share": ["x", "[", "y"]}]})", 1, 0, 0, 2, 0},
      {"skip roles must all be strings", R"({"skipRoles": ["AXMenu", 2]})", 0, 0, 0, 0, 0},
      {"skip roles", R"({"skipRoles": ["AXMenu", "AXMenu", "AXToolbar"]})", 0, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rules r = rules_of(c.rules);
    ASSERT_EQ(r.apps.size(), c.apps);
    // Per-app counts are checked only when an app is expected to survive loading.
    if (c.apps) {
      EXPECT_EQ(r.apps[0].bundles.size(), c.bundles);
      EXPECT_EQ(r.apps[0].speaking.size(), c.speaking);
      EXPECT_EQ(r.apps[0].share.size(), c.share);
    }
    EXPECT_EQ(r.skip_roles.size(), c.skip_roles);
  }
}

TEST(RulesTest, NumbersAndSingleExpressions) {
  Rules d = rules_of("{}");
  EXPECT_EQ(d.max_nodes, 2500);
  EXPECT_EQ(d.poll_ms, 400);
  EXPECT_EQ(d.rescan_ms, 3000);
  EXPECT_EQ(d.heartbeat_ms, 5000);
  EXPECT_FALSE(d.skip_region);

  // Apart from rescanMs, heartbeatMs, shapeWords and speakingClass, every value here has the wrong
  // type or does not compile, so each falls back to its default or stays empty.
  Rules r = rules_of(R"({"maxNodes": "10", "pollMs": 1.5, "rescanMs": 0, "heartbeatMs": -1, "skip": "(",
                         "shapeWords": "^ok$", "apps": [{"name": 3, "window": "[", "webContent": "yes",
                         "speakingClass": "talk"}]})");
  EXPECT_EQ(r.max_nodes, 2500);
  EXPECT_EQ(r.poll_ms, 400);
  EXPECT_EQ(r.rescan_ms, 0);  // numbers are used unchanged
  EXPECT_EQ(r.heartbeat_ms, -1);
  EXPECT_FALSE(r.skip_region);
  ASSERT_TRUE(r.keep_word);
  EXPECT_TRUE(r.keep_word->matches("OK"));  // case-insensitive
  EXPECT_EQ(r.apps[0].name, "");
  EXPECT_FALSE(r.apps[0].window);
  EXPECT_FALSE(r.apps[0].web_content);
  ASSERT_TRUE(r.apps[0].speaking_class);
}

TEST(RegexTest, RunawaySearchOnAHostileNameCountsAsNoMatch) {
  // Nested quantifiers over a long run of letters, followed by a character that cannot match,
  // force heavy backtracking; the search time limit cuts this off.
  auto re = Regex::compile("^(\\w+\\s?)*$");
  ASSERT_TRUE(re);
  std::string hostile(60, 'a');
  hostile += "!";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(re->matches(hostile));
  EXPECT_FALSE(capture(*re, hostile));
  // Without the limit this search takes far longer than a test run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The same pattern still matches an ordinary name within the limit.
  EXPECT_TRUE(re->matches("Alice Example"));
}

TEST(CaptureTest, NameRule) {
  // The second alternative's optional group lets "mic:" match without group 1 taking part.
  auto re = *Regex::compile("^(.*?) (?:is )?speaking$|^mic:(\\w+)?$");
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"Alice Example is speaking", "Alice Example"},
      {"ALICE SPEAKING", "ALICE"},
      {" \t Ann Lee \t  is speaking", "Ann Lee"},          // blanks trimmed
      {"A speaking", std::nullopt},                          // 1 character
      {"Jo speaking", "Jo"},                                 // 2 characters
      {"One Two Three Four Five speaking", "One Two Three Four Five"},
      {"One Two Three Four Five Six speaking", std::nullopt},  // 6 words
      {"1st Caller speaking", std::nullopt},                 // starts with a digit
      {"(Guest) speaking", std::nullopt},                    // starts with punctuation
      {"Émile Zola speaking", "Émile Zola"},
      {"mic:", std::nullopt},                                 // group 1 did not take part
      {"nobody here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(capture(re, c.text), c.name);
  }
  // Characters are user-perceived characters: 60 with combining marks is fine, 61 is not.
  std::string e_acute = "e\xCC\x81";
  // An e followed by a combining acute accent counts as one character, so "A" plus 59 of them is
  // 60 characters though far more bytes; one more letter makes 61.
  std::string sixty = "A";
  for (int i = 0; i < 59; ++i) sixty += e_acute;
  EXPECT_EQ(capture(re, sixty + " speaking"), sixty);
  EXPECT_FALSE(capture(re, sixty + "e speaking"));
}

TEST(UniqTest, KeepsTheFirstSpellingComparingCaseAndCanonicalForm) {
  std::string composed = "Ren\xC3\xA9";      // é as one scalar
  std::string decomposed = "REne\xCC\x81";  // E + combining acute
  // Once case and canonical form are compared, the later "bo" and the decomposed "REne" with a
  // combining accent repeat earlier entries, so only the first spellings stay.
  EXPECT_EQ(uniq({"Bo", composed, "bo", decomposed, "Al"}), (std::vector<std::string>{"Bo", composed, "Al"}));
}

TEST(MaskTest, NamesWordsAndKeptWords) {
  Rules r = rules_of(R"({"shapeWords": "^(mute|chat)$"})");
  // mask ignores the empty roster entry.
  std::vector<std::string> roster{"alice example", "bob", ""};
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Alice Example is speaking", "<name> xx xxxx"},
      {"Bobby  left", "<name> xxxx"},  // a name inside a word marks the word
      {"Mute CHAT now", "mute chat xxx"},
      {"ab abcdefg", "xx xxxx"},
      {"  ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask(c.text, roster, r), c.masked);
  }
  EXPECT_EQ(mask("Mute", {}, rules_of("{}")), "xxxx");  // without kept words every word is masked
}

}  // namespace
}  // namespace pelorin::speakers
