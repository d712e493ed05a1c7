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
  // Bytes held back for the next piece (at most 3).
  std::string_view carry() const { return carry_; }
  void reset() { carry_.clear(); }

 private:
  std::string carry_;
};

// True when `bytes` is entirely valid UTF-8.
bool is_valid(std::string_view bytes);

}  // namespace pelorin::utf8
