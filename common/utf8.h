// Lossy UTF-8 decoding: each maximal invalid subsequence becomes U+FFFD (the
// same substitution that WHATWG TextDecoder and most runtimes apply).
#pragma once

#include <string>
#include <string_view>

namespace pelorin::utf8 {

// Decodes all of `bytes`; an incomplete sequence at the end is replaced too.
std::string decode_lossy(std::string_view bytes);

// Appends the lossy decoding of `bytes` to `out`. Returns the number of bytes
// at the end of `bytes` that form an incomplete (but so far valid) sequence and
// were NOT consumed; they are consumed (as U+FFFD) only when `final` is true.
std::size_t append_lossy(std::string& out, std::string_view bytes, bool final);

// Stream decoder for data that arrives in pieces: a sequence split across two
// pieces is carried over and decoded whole with the next piece.
class StreamDecoder {
 public:
  // Decoded text of carry + piece; an incomplete sequence at the end becomes the new carry.
  std::string decode(std::string_view piece);
  // The same into `out` (replacing its content, reusing its storage).
  void decode(std::string_view piece, std::string& out);
  // Bytes held back for the next piece (at most 3).
  std::string_view carry() const { return carry_; }
  void reset() { carry_.clear(); }

 private:
  std::string carry_;
};

// True when `bytes` is entirely valid UTF-8.
bool is_valid(std::string_view bytes);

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

}  // namespace pelorin::utf8
