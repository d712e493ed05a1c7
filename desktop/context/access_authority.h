// Which window, showing a page of which origin, may call which bridge command.
//
// The table is resolved once from the application's capability declarations and
// the permission catalogue while the application context is built, and is
// read-only afterwards (safe to read from any thread).
//
// How the application layer must use it: for every bridge call, pass the
// command key as called, the calling window's and webview's labels and the
// origin of the calling page taken natively from the view (never from anything
// the page sends). A page is Local only when its document was served by the
// application itself from its embedded page set (the app-local scheme); every
// other page (server pages, about:, data:, blob: documents, ...) is Remote with
// its full URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/context/glob_pattern.h"
#include "desktop/context/permission_catalogue.h"
#include "desktop/context/url_pattern.h"

namespace pelorin::desktop {

// Where a grant applies: to pages of the embedded set, or to pages whose URL
// passes a pattern.
struct RemoteOrigin {
  std::string pattern_text;
  UrlPattern pattern;
};
struct LocalOrigin {};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> windows;   // matched against the window label
  std::vector<GlobPattern> webviews;  // matched against the webview label
  std::optional<std::uint64_t> scope_id;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// One capability of the application, input to resolution only.
struct CapabilityDecl {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// The origin of the page that makes a call.
class CallOrigin {
 public:
  static CallOrigin local() { return CallOrigin(true, {}); }
  static CallOrigin remote(std::string url) { return CallOrigin(false, std::move(url)); }
  bool is_local() const { return local_; }
  const std::string& url() const { return url_; }  // empty for Local

 private:
  CallOrigin(bool local, std::string url) : local_(local), url_(std::move(url)) {}
  bool local_;
  std::string url_;
};

enum class AccessVerdict {
  app_command,  // hand the call to the application's own command handler
  internal,     // the layer's own channel-data fetch, admitted without the table;
                // a layer without channels answers it as not found
  allowed,      // run the built-in command
  refused,      // do not run it; fail the call with `refusal`
};

struct AccessDecision {
  AccessVerdict verdict = AccessVerdict::refused;
  std::vector<const CommandGrant*> grants;  // the matching grants when allowed
  std::string refusal;                      // "Command <key> not allowed by ACL"
  bool permitted() const { return verdict != AccessVerdict::refused; }
};

// The internal command through which the layer fetches channel data.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The failure texts a page sees.
std::string command_refused_text(std::string_view key);    // "Command <key> not allowed by ACL"
std::string command_not_found_text(std::string_view name);  // "Command <name> not found"

class AccessAuthority {
 public:
  AccessAuthority() = default;
  AccessAuthority(PermissionCatalogue manifests, GrantTable allowed, GrantTable denied);

  // The decision on one bridge call.
  AccessDecision resolve_access(std::string_view key, std::string_view window_label,
                                std::string_view webview_label, const CallOrigin& origin) const;

  const PermissionCatalogue& manifests() const { return manifests_; }
  const GrantTable& allowed() const { return allowed_; }
  const GrantTable& denied() const { return denied_; }
  // The application lists no access entries for its own commands.
  bool app_commands_listed() const { return false; }

 private:
  PermissionCatalogue manifests_;
  GrantTable allowed_;
  GrantTable denied_;
};

// The application's five capability declarations, in identifier order.
std::vector<CapabilityDecl> app_capabilities();

// Resolves capabilities against the catalogue into the grant tables and builds
// the authority. A reference that names nothing, or a window or URL pattern
// that does not compile, is an error.
std::expected<AccessAuthority, std::string> build_access_authority(
    PermissionCatalogue catalogue, std::span<const CapabilityDecl> capabilities);

}  // namespace pelorin::desktop
