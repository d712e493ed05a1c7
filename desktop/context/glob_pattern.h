// Glob patterns over window labels: "*" (any run), "?" (one character),
// "[...]" / "[!...]" (a set, with ranges), "\" escapes the next character.
// Matching is case-sensitive and covers the whole label.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::desktop {

class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  // One element of the pattern: a literal character, "?", "*", or a set.
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind = Kind::literal;
    char literal = 0;
    bool negated = false;                      // set written "[!...]"
    std::vector<std::pair<char, char>> ranges;  // set members as inclusive ranges
  };
  GlobPattern() = default;
  std::string text_;
  std::vector<Token> tokens_;
  bool literal_ = true;
};

}  // namespace pelorin::desktop
