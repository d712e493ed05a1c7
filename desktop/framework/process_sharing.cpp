/*
 * Derives a shared-process key from a URL: the lower-cased scheme and authority of http or https
 * pages, and none for any other URL.
 */
#include "desktop/framework/process_sharing.h"

#include "common/text.h"

namespace pelorin::framework {

std::optional<std::string> shared_process_key(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string origin = text::ascii_lower(url.substr(0, scheme_end));
  if (origin != "http" && origin != "https") return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority runs to the first /, ? or # or to the end: "h:1#x" keeps "h:1", and a port stays
  // part of it.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  origin += "://";
  origin += text::ascii_lower(authority);
  return origin;
}

}  // namespace pelorin::framework
