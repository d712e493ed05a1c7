/*
 * Implements the sign-in helper's checks on text. These decide which addresses may be opened and
 * which callback schemes may be watched for and matched. They reduce http(s) origins to sites and
 * judge a frame's space-separated origin chain. They also hold the printing, close-line, title and
 * command-line rules. GLib's URI parser splits scheme and host, and libsoup's public suffix data
 * gives the registrable domain.
 */
#include "helpers/signin/signin_rules.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>

#include "common/text.h"
#include "helpers/common/args.h"

namespace pelorin::signin {
namespace {

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct SchemeAndHost {
  std::string scheme;  // lower-cased by the parser
  std::string host;
};

// None when `url` does not parse as a URL.
std::optional<SchemeAndHost> scheme_and_host(const std::string& url) {
  // A null result means the text does not parse as a URI and gives none; a missing scheme or host
  // becomes empty text.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  SchemeAndHost parts{g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "",
                      g_uri_get_host(uri) ? g_uri_get_host(uri) : ""};
  g_uri_unref(uri);
  return parts;
}

}  // namespace

bool allowed_signin_url(std::string_view url) {
  std::string text(url);
  auto parts = scheme_and_host(text);
  if (!parts) return false;
  // The text as given must name the scheme in lower case (the parser lowers it).
  if (!text.starts_with(parts->scheme + ":")) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost");
}

bool allowed_callback_scheme(std::string_view scheme) {
  if (scheme.empty() || !lower_letter(scheme[0])) return false;
  bool well_formed = std::all_of(scheme.begin() + 1, scheme.end(), [](char c) {
    return lower_letter(c) || digit(c) || c == '+' || c == '.' || c == '-';
  });
  static constexpr std::array<std::string_view, 7> kPageSchemes = {"http", "https", "about", "file",
                                                                   "data", "blob",  "javascript"};
  return well_formed && std::find(kPageSchemes.begin(), kPageSchemes.end(), scheme) == kPageSchemes.end();
}

bool is_callback(std::string_view uri, std::string_view scheme) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon != scheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    // Only the URI side is lowered; `scheme` must already be lower-case, as
    // allowed_callback_scheme requires.
    if (lower(uri[i]) != scheme[i]) return false;
  }
  return true;
}

std::optional<std::string> site_of(std::string_view origin) {
  auto parts = scheme_and_host(std::string(origin));
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  std::string host = text::ascii_lower(parts->host);
  // The public suffix list knows registrable domains; a host without one
  // (an IP address, "localhost", a public suffix) stands for itself.
  if (const char* base = soup_tld_get_base_domain(host.c_str(), nullptr)) host = base;
  return parts->scheme + "://" + host;
}

bool same_site(std::string_view a, std::string_view b) {
  auto site = site_of(a);
  return site && site == site_of(b);
}

OriginChain read_origin_chain(std::string_view chain) {
  // No chain of frames is this long; such a report is of no site.
  constexpr std::size_t kChainLimit = 64 * 1024;
  if (chain.empty() || chain.size() > kChainLimit) return {};
  // For a chain of one origin rfind gives npos, and npos + 1 wraps to 0, so top is then the whole
  // chain.
  std::string_view top = chain.substr(chain.rfind(' ') + 1);
  OriginChain read{.own_site = true, .top_site = site_of(top)};
  // Walks each origin before the top one; an empty entry from a doubled space has no site and
  // makes own_site false.
  for (std::size_t start = 0; start < chain.size() - top.size();) {
    std::size_t space = chain.find(' ', start);
    read.own_site = read.own_site && same_site(chain.substr(start, space - start), top);
    start = space + 1;
  }
  return read;
}

bool chosen_by_other_site(std::string_view referrer_origin, std::string_view chain) {
  std::size_t own_end = chain.find(' ');
  // A top document alone (no space), or a top without a site, is never chosen by another site.
  if (own_end == std::string_view::npos || !read_origin_chain(chain).top_site) return false;
  std::string_view top = chain.substr(chain.rfind(' ') + 1);
  if (!same_site(chain.substr(0, own_end), top)) return false;
  // The rest of the chain, from the frame just around this one up to the top, must all be of the
  // top's site, and so must the referrer; either failing makes this a document another site chose.
  return !read_origin_chain(chain.substr(own_end + 1)).own_site || !same_site(referrer_origin, top);
}

bool printable_as_line(std::string_view uri) { return uri.find_first_of("\r\n") == std::string_view::npos; }

// A trailing CR is not trimmed ("close\r" is refused); read_standard_input removes it before
// calling this.
bool is_close_line(std::string_view line) { return text::trim(line, text::kBlanks) == "close"; }

std::string window_title(std::string_view title) { return "Pelorin \u00B7 " + std::string(title); }

std::optional<SigninOptions> parse_signin_options(std::span<const std::string> argv) {
  SigninOptions options;
  auto url = helpers::arg(argv, "--url");
  if (!url || !allowed_signin_url(*url)) return std::nullopt;
  options.url = *url;
  if (auto scheme = helpers::arg(argv, "--scheme")) options.scheme = *scheme;
  // The scheme is checked whether given or defaulted; the title is taken as is.
  if (!allowed_callback_scheme(options.scheme)) return std::nullopt;
  if (auto title = helpers::arg(argv, "--title")) options.title = *title;
  return options;
}

}  // namespace pelorin::signin
