// Unicode text over ICU, for the programs that cut, compare and search what
// applications and people write. Characters are user-perceived characters
// (extended grapheme clusters); two texts are the same when they are
// canonically equivalent (a precomposed accented letter equals the letter
// followed by its accent). Invalid UTF-8 bytes read as U+FFFD. When ICU cannot
// load its data, texts are passed through unchanged rather than lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pelorin::unicode {

icu::UnicodeString from_utf8(std::string_view s);
std::string to_utf8(const icu::UnicodeString& s);
std::u32string code_points(std::string_view s);
std::u32string code_points_of(const icu::UnicodeString& s);
icu::UnicodeString from_code_points(std::u32string_view s);

// The most bytes a cut keeps per character, on average: far above real text
// (an accented letter, a flag or a family of emoji), while one character
// may carry any number of combining marks.
inline constexpr std::size_t kMaxCharacterBytes = 32;

// The number of characters of `s`.
std::size_t characters(std::string_view s);
// The first `n` characters of `s`, and of those at most n * kMaxCharacterBytes
// bytes, the last character cut at a code point where that bound falls in it.
std::string first_characters(std::string_view s, std::size_t n);

// Full Unicode lower-casing.
std::string lower(std::string_view s);
// Lower-cased in canonical composed form (NFC), so that lowered texts compare
// canonically with == and starts_with.
std::string lower_canonical(std::string_view s);
// The canonical composed form (NFC): canonically equivalent texts have equal forms.
std::string canonical(std::string_view s);
// Whether `a` and `b` are canonically equivalent; letter case and white space count.
bool same_text(std::string_view a, std::string_view b);

// Whether the first scalar is a letter or a mark (general categories L and M).
bool starts_with_letter(std::string_view s);
// `s` without white space (the Unicode White_Space property, line breaks too) at either end.
std::string trim_white(std::string_view s);

struct RegexOptions {
  bool case_insensitive = true;
  // Match-engine steps allowed per search, ICU's unit (in the order of a
  // millisecond each); 0 for none, where a missed match would cost more than
  // a slow one.
  std::int32_t time_limit = 50;
};

// An ICU regular expression. Searches of text that others choose run under a
// time limit: a search that runs away is stopped and counts as no match.
class Regex {
 public:
  using Options = RegexOptions;
  // `pattern` compiled (ICU syntax); none when it does not compile.
  static std::optional<Regex> compile(std::string_view pattern, Options options = Options{});
  // `text` matched literally.
  static Regex literal(std::string_view text, Options options = Options{});

  // Whether an unanchored search finds a match.
  bool matches(std::string_view s) const;
  // Of the first match: whether there is one, and the text of group 1 when
  // the pattern has a group 1 and it took part.
  struct Found {
    bool matched = false;
    std::optional<std::string> group1;
  };
  Found search(std::string_view s) const;
  // Every match replaced by `replacement` (taken literally); `s` unchanged
  // when the search fails or runs out of time.
  std::string replace_all(std::string_view s, std::string_view replacement) const;
  // Every match replaced by what `with` gives for its text; `s` unchanged
  // when the search fails or runs out of time.
  std::string replace_each(std::string_view s, const std::function<std::string(const std::string&)>& with) const;

 private:
  Regex(std::shared_ptr<const icu::RegexPattern> p, std::int32_t time_limit)
      : pattern_(std::move(p)), time_limit_(time_limit) {}
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;
  std::shared_ptr<const icu::RegexPattern> pattern_;
  std::int32_t time_limit_;
};

}  // namespace pelorin::unicode
