/*
 * Checks an access token in a request target's query. The query after "?" is cut at any "#" and
 * split on "&" into key=value pairs, and each key and value is percent-decoded. The first pair
 * whose key decodes to "token" decides, through a comparison whose time does not depend on where
 * the bytes differ.
 */
#include "broker/query_token.h"

#include "common/text.h"
#include "common/utf8.h"

namespace pelorin::broker {

std::string percent_decode(std::string_view bytes) {
  return utf8::decode_lossy(text::percent_decode(bytes, text::Plus::space));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are ORed into one byte instead of returning at the first mismatch; for example,
    // "abc" against "abd" leaves 'c'^'d' = 7.
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char result = difference;
  return result == 0;
}

bool request_target_has_token(std::string_view target, std::string_view token) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  for (;;) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Only the first "token" key is considered, so a later one never overrides it.
    if (percent_decode(key) == "token") return constant_time_equal(percent_decode(value), token);
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace pelorin::broker
