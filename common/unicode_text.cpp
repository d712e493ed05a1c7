/*
 * Implements Unicode text helpers over ICU. Text is turned into icu::UnicodeString (UTF-16) by
 * from_utf8 and back by to_utf8, so indices inside ICU calls count UTF-16 units. Character
 * counting and cutting share one break iterator per thread and take a shortcut for one-byte text;
 * when ICU data is missing they fall back to code points. Normalisation failures return the input.
 * Regex keeps a shared compiled pattern and builds a fresh matcher with the time limit for each
 * search, so searches hold no state between calls.
 */
#include "common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/utf8.h"

namespace pelorin::unicode {
namespace {

// One character break iterator per thread (making one is costly); null when
// ICU cannot load its data.
icu::BreakIterator* character_breaks() {
  // A BreakIterator keeps the text and position it was given, so each thread builds its own once.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A null result sends callers to their code-point fallback.
    return U_FAILURE(status) ? nullptr : std::move(b);
  }();
  return it.get();
}

// ASCII without a CR: every byte is one character (CR LF is one).
bool one_byte_characters(std::string_view s) {
  for (unsigned char c : s) {
    // CR is excluded because CR LF is one character: "a\r\nb" is 4 bytes but 3 characters.
    if (c >= 0x80 || c == '\r') return false;
  }
  return true;
}

bool ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

enum class Form { composed, decomposed };

icu::UnicodeString normalised(const icu::UnicodeString& u, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      form == Form::composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  // Without normalisation data the text is returned as it is, not lost.
  if (U_FAILURE(status)) return u;
  icu::UnicodeString out = n->normalize(u, status);
  return U_SUCCESS(status) ? out : u;
}

}  // namespace

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::u32string code_points_of(const icu::UnicodeString& s) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(s.length()));
  // moveIndex32 steps over a surrogate pair, so a character above U+FFFF gives one code point; the
  // UTF-16 length is therefore an upper bound for the reserve.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(s.char32At(i)));
  return out;
}

std::u32string code_points(std::string_view s) { return code_points_of(from_utf8(s)); }

icu::UnicodeString from_code_points(std::u32string_view s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  return u;
}

std::size_t characters(std::string_view s) {
  // Shortcut: one byte per character, so no ICU conversion is needed.
  if (one_byte_characters(s)) return s.size();
  icu::UnicodeString u = from_utf8(s);
  icu::BreakIterator* b = character_breaks();
  // Without break rules each code point counts as one character.
  if (!b) return static_cast<std::size_t>(u.countChar32());
  b->setText(u);
  std::size_t n = 0;
  // Each next() returns the boundary after one more character; empty text yields DONE at once and
  // counts 0.
  for (int32_t p = b->next(); p != icu::BreakIterator::DONE; p = b->next()) ++n;
  return n;
}

std::string first_characters(std::string_view s, std::size_t n) {
  // No text has more characters than bytes.
  if (s.size() <= n) return std::string(s);
  if (one_byte_characters(s)) return std::string(s.substr(0, n));
  // n * 32 would wrap for a huge n, so the bound becomes SIZE_MAX.
  const std::size_t max_bytes = n > SIZE_MAX / kMaxCharacterBytes ? SIZE_MAX : n * kMaxCharacterBytes;
  // Only the bytes that may be kept are read: a break before their end is
  // where it is in the whole text, as breaks depend on what precedes them
  // and the one code point after.
  const std::string_view head = utf8::prefix(s, max_bytes);
  icu::UnicodeString u = from_utf8(head);
  icu::BreakIterator* b = character_breaks();
  int32_t end = 0;
  if (!b) {
    // Without break rules: whole code points, never a cut inside one.
    end = u.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX)));
  } else {
    b->setText(u);
    for (std::size_t i = 0; i < n; ++i) {
      int32_t p = b->next();
      // The prefix holds fewer than n characters, so all of it is kept.
      if (p == icu::BreakIterator::DONE) return std::string(head);
      end = p;
    }
  }
  // Invalid bytes read as U+FFFD, which may take more bytes than they did.
  std::string out = to_utf8(u.tempSubString(0, end));
  // The bound is applied again because U+FFFD (three bytes) replacing a one-byte invalid sequence
  // can push the result past max_bytes.
  out.resize(utf8::prefix(out, max_bytes).size());
  return out;
}

// The root locale gives language-neutral casing whatever the process's locale.
std::string lower(std::string_view s) { return to_utf8(from_utf8(s).toLower(icu::Locale::getRoot())); }

std::string lower_canonical(std::string_view s) {
  // Lowered from the decomposed form, so that equivalent texts lower alike.
  icu::UnicodeString u = normalised(from_utf8(s), Form::decomposed);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(normalised(u, Form::composed));
}

std::string canonical(std::string_view s) {
  // ASCII text is already in NFC, so it is returned without conversion.
  if (ascii(s)) return std::string(s);
  return to_utf8(normalised(from_utf8(s), Form::composed));
}

// Equal bytes answer at once without normalising either side.
bool same_text(std::string_view a, std::string_view b) { return a == b || canonical(a) == canonical(b); }

bool starts_with_letter(std::string_view s) {
  if (s.empty()) return false;
  int32_t i = 0;
  UChar32 c;
  // U8_NEXT yields a negative code point for an ill-formed sequence, such as a leading 0xFF byte.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  if (c < 0) return false;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::string trim_white(std::string_view s) {
  icu::UnicodeString u = from_utf8(s);
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  return to_utf8(u.tempSubString(start, end - start));
}

// ---- Regex ----

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::shared_ptr<const icu::RegexPattern> p(icu::RegexPattern::compile(
      from_utf8(pattern), options.case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, parse, status));
  // The status and the pointer are both checked before a Regex is built.
  if (U_FAILURE(status) || !p) return std::nullopt;
  return Regex(std::move(p), options.time_limit);
}

Regex Regex::literal(std::string_view text, Options options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::shared_ptr<const icu::RegexPattern> p(icu::RegexPattern::compile(
      from_utf8(text), (options.case_insensitive ? UREGEX_CASE_INSENSITIVE : 0) | UREGEX_LITERAL, parse, status));
  // A failed compile still gives a Regex, with a null pattern: matcher then returns null, searches
  // find nothing and replacements return the input.
  return Regex(U_FAILURE(status) ? nullptr : std::move(p), options.time_limit);
}

std::unique_ptr<icu::RegexMatcher> Regex::matcher(const icu::UnicodeString& input) const {
  if (!pattern_) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) return nullptr;
  // A limit of 0 means none, so no time limit is set.
  if (time_limit_ > 0) m->setTimeLimit(time_limit_, status);
  return U_FAILURE(status) ? nullptr : std::move(m);
}

bool Regex::matches(std::string_view s) const { return search(s).matched; }

Regex::Found Regex::search(std::string_view s) const {
  icu::UnicodeString input = from_utf8(s);
  auto m = matcher(input);
  if (!m) return {};
  UErrorCode status = U_ZERO_ERROR;
  // A find that runs out of time stops with a failing status and is reported as no match.
  if (!m->find(status) || U_FAILURE(status)) return {};  // a time-out is a failure: no match
  Found out{.matched = true};
  // Checking groupCount first avoids asking for a group the pattern lacks; start(1) is negative
  // when group 1 took no part in the match.
  if (m->groupCount() >= 1 && m->start(1, status) >= 0 && U_SUCCESS(status)) {
    icu::UnicodeString g = m->group(1, status);
    if (U_SUCCESS(status)) out.group1 = to_utf8(g);
  }
  return out;
}

std::string Regex::replace_all(std::string_view s, std::string_view replacement) const {
  icu::UnicodeString input = from_utf8(s);
  auto m = matcher(input);
  if (!m) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  // Backslashes and dollars are escaped so that the replacement is literal.
  icu::UnicodeString repl = from_utf8(replacement);
  // Backslashes are doubled before dollars are escaped, or the backslash added before each "$"
  // would be doubled too: "$1\" becomes "\$1\\".
  repl.findAndReplace("\\", "\\\\");
  repl.findAndReplace("$", "\\$");
  icu::UnicodeString out = m->replaceAll(repl, status);
  return U_FAILURE(status) ? std::string(s) : to_utf8(out);
}

std::string Regex::replace_each(std::string_view s, const std::function<std::string(const std::string&)>& with) const {
  icu::UnicodeString input = from_utf8(s);
  auto m = matcher(input);
  if (!m) return std::string(s);
  icu::UnicodeString out;
  int32_t last = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    // start and end are UTF-16 indices into `input`, as are the appends that follow.
    int32_t start = m->start(status), end = m->end(status);
    // Copies the unmatched text between the previous match and this one.
    out.append(input, last, start - last);
    out.append(from_utf8(with(to_utf8(icu::UnicodeString(input, start, end - start)))));
    last = end;
  }
  // A failure partway through, a time-out included, discards the partial output.
  if (U_FAILURE(status)) return std::string(s);
  out.append(input, last, input.length() - last);
  return to_utf8(out);
}

}  // namespace pelorin::unicode
