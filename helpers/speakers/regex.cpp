#include "helpers/speakers/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "helpers/speakers/unicode_text.h"

namespace pelorin::speakers {
namespace {

// Match-engine steps allowed per search (ICU's unit, in the order of a
// millisecond each): ample for the rules' patterns on strings of at most a
// few hundred characters, short enough that a runaway search costs little.
constexpr int32_t kTimeLimit = 50;

std::unique_ptr<icu::RegexMatcher> matcher_for(const icu::RegexPattern& p, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(input, status));
  if (U_FAILURE(status)) return nullptr;
  m->setTimeLimit(kTimeLimit, status);
  return U_FAILURE(status) ? nullptr : std::move(m);
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::shared_ptr<const icu::RegexPattern> p(
      icu::RegexPattern::compile(to_unicode(pattern), UREGEX_CASE_INSENSITIVE, parse, status));
  if (U_FAILURE(status) || !p) return std::nullopt;
  return Regex(std::move(p));
}

Regex Regex::literal(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::shared_ptr<const icu::RegexPattern> p(
      icu::RegexPattern::compile(to_unicode(text), UREGEX_CASE_INSENSITIVE | UREGEX_LITERAL, parse, status));
  return Regex(U_FAILURE(status) ? nullptr : std::move(p));
}

bool Regex::matches(std::string_view s) const { return search(s).matched; }

Regex::Found Regex::search(std::string_view s) const {
  if (!pattern_) return {};
  icu::UnicodeString input = to_unicode(s);
  auto m = matcher_for(*pattern_, input);
  if (!m) return {};
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(status) || U_FAILURE(status)) return {};  // a time-out is a failure: no match
  Found out{.matched = true};
  if (m->groupCount() >= 1 && m->start(1, status) >= 0 && U_SUCCESS(status)) {
    icu::UnicodeString g = m->group(1, status);
    if (U_SUCCESS(status)) out.group1 = to_utf8(g);
  }
  return out;
}

std::string Regex::replace_all(std::string_view s, std::string_view replacement) const {
  if (!pattern_) return std::string(s);
  icu::UnicodeString input = to_unicode(s);
  auto m = matcher_for(*pattern_, input);
  if (!m) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  // Backslashes and dollars are escaped so that the replacement is literal.
  icu::UnicodeString repl = to_unicode(replacement);
  repl.findAndReplace("\\", "\\\\");
  repl.findAndReplace("$", "\\$");
  icu::UnicodeString out = m->replaceAll(repl, status);
  return U_FAILURE(status) ? std::string(s) : to_utf8(out);
}

}  // namespace pelorin::speakers
