#include "helpers/speakers/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace pelorin::speakers {
namespace {

// One character break iterator per thread (creating one is costly).
icu::BreakIterator* breaks() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(b);
  }();
  return it.get();
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

icu::UnicodeString to_unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::size_t characters(std::string_view s) {
  // ASCII without CR LF pairs: one character per byte.
  if (is_ascii(s) && s.find('\r') == std::string_view::npos) return s.size();
  icu::UnicodeString u = to_unicode(s);
  icu::BreakIterator* b = breaks();
  if (!b) return static_cast<std::size_t>(u.countChar32());
  b->setText(u);
  std::size_t n = 0;
  for (int32_t p = b->next(); p != icu::BreakIterator::DONE; p = b->next()) ++n;
  return n;
}

std::string first_characters(std::string_view s, std::size_t n) {
  if (is_ascii(s) && s.find('\r') == std::string_view::npos) return std::string(s.substr(0, n));
  icu::UnicodeString u = to_unicode(s);
  icu::BreakIterator* b = breaks();
  if (!b) return std::string(s);
  b->setText(u);
  int32_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int32_t p = b->next();
    if (p == icu::BreakIterator::DONE) break;
    end = p;
  }
  return to_utf8(u.tempSubString(0, end));
}

std::string lower(std::string_view s) { return to_utf8(to_unicode(s).toLower(icu::Locale::getRoot())); }

std::string canonical(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString out = nfc->normalize(to_unicode(s), status);
  return U_FAILURE(status) ? std::string(s) : to_utf8(out);
}

bool starts_with_letter(std::string_view s) {
  if (s.empty()) return false;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  if (c < 0) return false;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::string_view trim_blanks(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace pelorin::speakers
