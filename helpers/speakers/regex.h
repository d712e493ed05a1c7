// Case-insensitive ICU regular expressions for the rules file. Participants
// choose their own names, so every search runs under a time limit: a search
// that runs away is stopped and counts as no match.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>

namespace pelorin::speakers {

class Regex {
 public:
  // `pattern` compiled case-insensitive (ICU syntax); none when it does not compile.
  static std::optional<Regex> compile(std::string_view pattern);
  // `text` matched literally, case-insensitive (for replacing names).
  static Regex literal(std::string_view text);

  // An unanchored search finds a first match within the time limit.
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

 private:
  explicit Regex(std::shared_ptr<const icu::RegexPattern> p) : pattern_(std::move(p)) {}
  std::shared_ptr<const icu::RegexPattern> pattern_;
};

}  // namespace pelorin::speakers
