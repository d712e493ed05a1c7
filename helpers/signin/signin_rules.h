// The sign-in helper's command line and the checks on what it is given and
// what it prints.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelorin::signin {

struct SigninOptions {
  std::string url;
  std::string scheme = "pelorin";
  std::string title = "Sign in";
};

// The options from the whole argument vector (program name first), or none
// when "--url" is missing, not an allowed address, or the scheme is refused.
std::optional<SigninOptions> parse_signin_options(std::span<const std::string> argv);

// An https address, or an http address whose host is exactly 127.0.0.1 or localhost.
bool allowed_signin_url(std::string_view url);

// A callback scheme: lower-case letter, then lower-case letters, digits, "+",
// "." and "-", over the whole text; never a scheme that ordinary pages use
// (http, https, about, file, data, blob, javascript), since the sign-in page
// could then "complete" by loading one of its own addresses.
bool allowed_callback_scheme(std::string_view scheme);

// True when `uri`'s scheme (the text before its first ":") is `scheme`,
// compared without letter case as schemes are.
bool is_callback(std::string_view uri, std::string_view scheme);

// The site of an http(s) origin or address: its scheme and registrable domain
// (the domain one label below its public suffix); a host that has none (an IP
// address, "localhost", a public suffix itself) is its own site. Ports do not
// count. None for any other scheme or an opaque origin ("null").
std::optional<std::string> site_of(std::string_view origin);

// True when both name the same site; never for an origin that has no site.
bool same_site(std::string_view a, std::string_view b);

// A chain of origins as a frame reports it: its own first, then those of the
// frames around it, the top document's last, separated by spaces.
struct OriginChain {
  // Every origin is of the top document's site (a top document alone is).
  bool own_site = false;
  // The top document's site.
  std::optional<std::string> top_site;
};
OriginChain read_origin_chain(std::string_view chain);

// True when `chain` is a frame's document of its top document's site that a
// frame of another site chose: a frame around it is of another site, or the
// document that brought it in (its referrer's origin, "null" for none) is not
// of the top's site. Such a document can do what the page's own can (a
// document of the top's origin starts navigations of the top that the top
// announces as its own, and reaches the page's scripts).
bool chosen_by_other_site(std::string_view referrer_origin, std::string_view chain);

// True when `uri` can be printed as one line (holds no CR or LF).
bool printable_as_line(std::string_view uri);

// A standard-input line that calls the sign-in off: "close" with any spaces
// and tabs around it.
bool is_close_line(std::string_view line);

std::string window_title(std::string_view title);

inline constexpr std::string_view kExplanation =
    "Pelorin is asking you to sign in. Use your passkey (Touch ID) if you have one.";

// Shown in the window once a callback was refused: while the window shows
// a page whose own sign-in button can go on, and once it has left the site
// that could.
inline constexpr std::string_view kRefusedNotice =
    "Pelorin did not finish this sign-in: the request did not come from the page itself. To go on, use the "
    "page's own sign-in button.";
inline constexpr std::string_view kRefusedElsewhereNotice =
    "Pelorin did not finish this sign-in: the request did not come from the page itself, and this window has left "
    "that page's site. Close this window and start the sign-in again.";

}  // namespace pelorin::signin
