// Unicode text helpers of the remote-control helper (ICU): characters are
// user-perceived characters (extended grapheme clusters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin::remote {

// The first `n` characters of UTF-8 text.
std::string cut_characters(std::string_view text, std::size_t n);

// The code points of UTF-8 text (invalid bytes become U+FFFD).
std::u32string code_points(std::string_view text);

// Full Unicode lower-casing of UTF-8 text, in canonical composed form (NFC),
// so that lowered texts compare canonically with == and starts_with: a
// precomposed accented letter equals the letter followed by its accent.
std::string lower(std::string_view text);

// Whether two UTF-8 texts are canonically equivalent (equal after canonical
// normalisation); letter case and white space count.
bool same_text(std::string_view a, std::string_view b);

// `text` without leading and trailing white space and newlines.
std::string trim(std::string_view text);

// Whether the ICU regular expression `pattern` matches somewhere in `text`.
bool icu_search(const char* pattern, std::string_view text, bool case_insensitive);

// The text form of a number: integers without a fraction ("3"), others in
// the shortest form that reads back as the same double ("0.25").
std::string number_text(double d);

}  // namespace pelorin::remote
