/*
 * Compiles glob text once into a token list, then matches whole labels against that list in a
 * single loop with no recursion. compile keeps literal_ set only while every character is
 * ordinary, so matches can use plain string equality for such patterns. A trailing backslash, an
 * unclosed set or a reversed range yields an error message instead of a pattern.
 */
#include "desktop/context/glob_pattern.h"

namespace pelorin::desktop {

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    Token token;
    const char c = text[i];
    if (c == '*') {
      token.kind = Token::Kind::any_run;
      pattern.literal_ = false;
    } else if (c == '?') {
      token.kind = Token::Kind::any_one;
      pattern.literal_ = false;
    } else if (c == '\\') {
      // A backslash as the last character has nothing to escape, so it is rejected rather than
      // taken literally.
      if (i + 1 == text.size()) return std::unexpected("window pattern '" + pattern.text_ + "' ends in an escape");
      token.literal = text[++i];
      pattern.literal_ = false;  // the text differs from what it matches
    } else if (c == '[') {
      token.kind = Token::Kind::set;
      pattern.literal_ = false;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        token.negated = true;
        ++j;
      }
      bool closed = false;
      // first lets a ']' directly after '[' or '[!' be a member, so "[]a]" holds ']' and 'a'.
      bool first = true;
      while (j < text.size()) {
        if (text[j] == ']' && !first) {
          closed = true;
          break;
        }
        char low = text[j];
        char high = low;
        // A '-' followed by ']' is a plain member, so "[a-]" holds 'a' and '-'.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          high = text[j + 2];
          j += 2;
        }
        if (high < low) return std::unexpected("window pattern '" + pattern.text_ + "' has a reversed range");
        token.ranges.emplace_back(low, high);
        first = false;
        ++j;
      }
      if (!closed) return std::unexpected("window pattern '" + pattern.text_ + "' has an unclosed '['");
      // j rests on the closing ']'; the loop's ++i steps past it.
      i = j;
    } else {
      token.literal = c;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool GlobPattern::matches(std::string_view label) const {
  // An empty pattern stays literal and so matches only the empty label.
  if (literal_) return label == text_;
  // Iterative matching with one backtrack point for the last "*" seen.
  std::size_t t = 0, s = 0;
  std::size_t star_token = std::string::npos, star_text = 0;
  auto token_accepts = [](const Token& token, char c) {
    switch (token.kind) {
      case Token::Kind::literal: return token.literal == c;
      case Token::Kind::any_one: return true;
      case Token::Kind::set: {
        bool in = false;
        for (const auto& [low, high] : token.ranges) in = in || (c >= low && c <= high);
        // A negated set accepts a character that lies outside every range.
        return in != token.negated;
      }
      case Token::Kind::any_run: return false;
    }
    return false;
  };
  while (s < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star_token = t++;
      star_text = s;
    } else if (t < tokens_.size() && token_accepts(tokens_[t], label[s])) {
      ++t;
      ++s;
    } else if (star_token != std::string::npos) {
      t = star_token + 1;
      s = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

}  // namespace pelorin::desktop
