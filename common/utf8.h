// Lossy UTF-8 decoding: each maximal invalid subsequence becomes U+FFFD (the
// same substitution that WHATWG TextDecoder and most runtimes apply).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::utf8 {

// What lossy decoding makes of the bytes that start at p[0], a byte of 0x80 or
// above, with n >= 1 bytes available: `length` bytes that form one valid
// sequence, or that are replaced by one U+FFFD. `incomplete` tells that those
// bytes are a valid start cut short by the end of the input (carried over
// unless the input is final).
struct SequenceAt {
  int length;
  bool valid;
  bool incomplete;
};
inline SequenceAt sequence_at(const unsigned char* p, std::size_t n);

// Decodes all of `bytes`; an incomplete sequence at the end is replaced too.
std::string decode_lossy(std::string_view bytes);

// Appends the lossy decoding of `bytes` to `out`. Returns the number of bytes
// at the end of `bytes` that form an incomplete (but so far valid) sequence and
// were NOT consumed; they are consumed (as U+FFFD) only when `final` is true.
std::size_t append_lossy(std::string& out, std::string_view bytes, bool final);

// True when `bytes` is entirely valid UTF-8.
bool is_valid(std::string_view bytes);

// The longest start of `s` of at most `max_bytes` bytes that does not cut a
// UTF-8 sequence (the cut steps back over continuation bytes).
std::string_view prefix(std::string_view s, std::size_t max_bytes);

// Appends the UTF-8 encoding of `cp` (taken as a scalar value below 0x110000;
// the terminal grids store only such values). Inline: it runs per cell.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

inline SequenceAt sequence_at(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  // Length the lead byte announces, and the range its second byte must lie in
  // (Unicode table 3-7); a byte that cannot lead is replaced on its own.
  int len = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }
  // The longest valid start (a maximal subpart) of at most len bytes.
  int good = 1;
  while (good < len && static_cast<std::size_t>(good) < n) {
    const unsigned char c = p[good];
    if (good == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
    ++good;
  }
  if (good == len) return {len, true, false};
  return {good, false, static_cast<std::size_t>(good) == n};
}

// Text split into runs of at most `max_units` UTF-16 code units, never inside a surrogate pair (text is
// typed in runs whose length the receiving side counts in UTF-16).
std::vector<std::u32string> utf16_runs(std::u32string_view text, std::size_t max_units);

}  // namespace pelorin::utf8
