// Fast JSON string encoding for the hot output path.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::broker {

// Appends `text` (valid UTF-8) as a quoted JSON string, byte for byte the way the
// JSON library writes it: quote and backslash escaped, \b \f \n \r \t by name,
// other control characters as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

// Terminal output arriving in pieces, turned into quoted JSON strings in one
// pass over the bytes: decoded as utf8::append_lossy does (each maximal
// invalid sequence becomes U+FFFD), a sequence cut at the end of a piece
// carried over to the next, and escaped as append_json_string does.
class JsonTextStream {
 public:
  // Appends the quoted text of carry + piece to `out`. Returns false, with
  // `out` unchanged, when that text is empty (the piece only added to the carry).
  bool append(std::string& out, std::string_view piece);
  // Takes a piece whose text nobody needs: only the carry follows it.
  void skip(std::string_view piece);

 private:
  std::string carry_;  // at most 3 bytes
};

}  // namespace pelorin::broker
