/*
 * Implements the byte-level helpers declared in text.h: trimming by a byte set, ASCII lower-casing
 * and comparison, hex-pair decoding, and percent-decoding and -encoding. Each one walks the bytes
 * without consulting the locale, so bytes outside ASCII pass through unchanged.
 */
#include "common/text.h"

#include <algorithm>

namespace pelorin::text {

std::string_view trim_start(std::string_view s, std::string_view set) {
  auto first = s.find_first_not_of(set);
  // When every byte is in `set`, or `s` is empty, the search gives npos and the result is an empty
  // view.
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trim_end(std::string_view s, std::string_view set) {
  auto last = s.find_last_not_of(set);
  // last + 1 turns an index into a length: for " ab " with set " ", last is 2 and the view kept is
  // " ab".
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// The result is a view into `s`, so `s` must outlive it.
std::string_view trim(std::string_view s, std::string_view set) { return trim_end(trim_start(s, set), set); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Sizes are compared first, so the three-iterator std::equal never reads past the end of `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string decode_hex_pairs(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // The condition i + 1 < size stops before a trailing single character: for "4a4" only the pair
  // at 0 is read.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    // A bad pair is dropped and decoding goes on: "41zz4a" yields "AJ".
    if (hi >= 0 && lo >= 0) bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

std::string percent_decode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus == Plus::space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // Skips the two digits; the loop's ++i then passes the '%'.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Bytes are read as unsigned, so 0xE9 splits into nibbles 14 and 9 and is written as "%E9".
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace pelorin::text
