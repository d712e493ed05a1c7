#include "helpers/remote/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace pelorin::remote {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

enum class Form { kComposed, kDecomposed };

// `u` in canonical composed (NFC) or decomposed (NFD) form; unchanged when ICU
// cannot load its data.
icu::UnicodeString canonical(const icu::UnicodeString& u, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = form == Form::kComposed ? icu::Normalizer2::getNFCInstance(status)
                                                      : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return u;
  icu::UnicodeString out = n->normalize(u, status);
  return U_SUCCESS(status) ? out : u;
}

}  // namespace

std::string cut_characters(std::string_view text, std::size_t n) {
  // Fast path: ASCII text without CR, each byte a character.
  if (text.size() <= n) return std::string(text);
  icu::UnicodeString u = from_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::string(text.substr(0, n));
  it->setText(u);
  int32_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return std::string(text);
    end = next;
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::u32string code_points(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  std::u32string out;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(u.char32At(i)));
  return out;
}

std::string lower(std::string_view text) {
  // Lowered from the decomposed form, so that equivalent texts lower alike.
  icu::UnicodeString u = canonical(from_utf8(text), Form::kDecomposed);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  canonical(u, Form::kComposed).toUTF8String(out);
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  return a == b || canonical(from_utf8(a), Form::kComposed) == canonical(from_utf8(b), Form::kComposed);
}

std::string trim(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  u.tempSubString(start, end - start).toUTF8String(out);
  return out;
}

bool icu_search(const char* pattern, std::string_view text, bool case_insensitive) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u = from_utf8(text);
  std::unique_ptr<icu::RegexMatcher> m(
      new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), u, case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
  if (U_FAILURE(status)) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

std::string number_text(double d) {
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) {
    return std::to_string(static_cast<long long>(d));
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace pelorin::remote
