// Unicode text rules of the speaker watcher (ICU): characters are
// user-perceived characters (extended grapheme clusters), and two texts are
// the same when they are canonically equivalent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace pelorin::speakers {

// Conversions between UTF-8 and ICU strings.
icu::UnicodeString to_unicode(std::string_view s);
std::string to_utf8(const icu::UnicodeString& s);

std::size_t characters(std::string_view s);
// The first `n` characters of `s`.
std::string first_characters(std::string_view s, std::size_t n);
// Full Unicode lower-casing.
std::string lower(std::string_view s);
// The canonical (NFC) form: canonically equivalent texts have equal forms.
std::string canonical(std::string_view s);
// The first scalar is a letter or a mark (general categories L and M).
bool starts_with_letter(std::string_view s);
// `s` without spaces and tabs at either end (line breaks are kept).
std::string_view trim_blanks(std::string_view s);

}  // namespace pelorin::speakers
