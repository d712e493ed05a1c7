// Small byte-text helpers: the NUL check, ASCII trimming and case, hex digits
// and percent-encoding and -decoding.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::text {

// True when `s` holds a NUL byte (such a text cannot pass through a C string).
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// ASCII white space: space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\r\f\v";
// Blanks: the spaces within a line (space and tab).
inline constexpr std::string_view kBlanks = " \t";

// `s` without the bytes of `set` at its start, at its end, or at both ends.
// `set` holds ASCII characters only, so no UTF-8 sequence is ever cut; text
// trimmed by Unicode's white space goes through common/unicode_text.h.
std::string_view trim_start(std::string_view s, std::string_view set = kAsciiWhiteSpace);
std::string_view trim_end(std::string_view s, std::string_view set = kAsciiWhiteSpace);
std::string_view trim(std::string_view s, std::string_view set = kAsciiWhiteSpace);

// ASCII case, whatever the process's locale (the desktop's toolkit sets one):
// A-Z become a-z, every other byte stays as it is, so UTF-8 passes unchanged.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of one hex digit (either case), or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of consecutive two-character pairs; a pair that is not two hex
// digits is skipped, as is a last single character.
std::string decode_hex_pairs(std::string_view hex);

enum class Plus { kept, space };

// Replaces each "%" followed by two hex digits by that byte; any other "%" stays
// as it is. With Plus::space a "+" becomes a space (form encoding). The result
// is raw bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text, Plus plus);

// Every byte except ASCII letters, digits and the characters in `keep` as "%"
// and two upper-case hex digits.
std::string percent_encode(std::string_view text, std::string_view keep);

}  // namespace pelorin::text
