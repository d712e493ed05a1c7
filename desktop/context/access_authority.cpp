/*
 * Decides whether a command call is allowed, using tables of grants built from capability
 * declarations. build_access_authority compiles each capability's window and remote-URL patterns
 * and expands its permission references through the catalogue. It then files one grant per origin
 * under each allowed or denied key. resolve_access sends non-plugin keys from a local origin to
 * the application while app_commands_listed() is false, and lets the channel-fetch command
 * through. For any other key it refuses if a deny grant matches, and otherwise collects every
 * matching allow grant; when none match, the key is refused. GrantMatcher holds the caller's
 * labels and origin for one decision.
 */
#include "desktop/context/access_authority.h"

#include <algorithm>

namespace pelorin::desktop {

std::string command_refused_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

AccessAuthority::AccessAuthority(PermissionCatalogue manifests, GrantTable allowed, GrantTable denied)
    : manifests_(std::move(manifests)), allowed_(std::move(allowed)), denied_(std::move(denied)) {}

namespace {

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(label); });
}

// Whether a grant applies to a caller. The caller's URL is parsed at most once.
class GrantMatcher {
 public:
  GrantMatcher(std::string_view window, std::string_view webview, const CallOrigin& origin)
      : window_(window), webview_(webview), origin_(origin) {}

  // A grant applies when its origin kind fits the caller and its webview or window label patterns
  // match. A local grant fits only a local caller. A remote grant fits only a non-local caller
  // whose URL parses and matches the pattern.
  bool matches(const CommandGrant& grant) {
    const bool origin_ok = std::visit(
        [&](const auto& o) {
          if constexpr (std::is_same_v<std::decay_t<decltype(o)>, LocalOrigin>) {
            return origin_.is_local();
          } else {
            if (origin_.is_local()) return false;
            // The URL is parsed on the first remote grant checked. A failed parse is remembered
            // too, so later remote grants fail without another parse.
            if (!parsed_done_) {
              parsed_ = parse_url(origin_.url());
              parsed_done_ = true;
            }
            return parsed_.has_value() && o.pattern.matches(*parsed_);
          }
        },
        grant.origin);
    return origin_ok && (any_matches(grant.webviews, webview_) || any_matches(grant.windows, window_));
  }

 private:
  std::string_view window_;
  std::string_view webview_;
  // This is a reference to the caller's origin, so the matcher must not outlive it; here it lives
  // only inside resolve_access.
  const CallOrigin& origin_;
  bool parsed_done_ = false;
  std::optional<ParsedUrl> parsed_;
};

AccessDecision refuse(std::string_view key) {
  AccessDecision decision;
  decision.verdict = AccessVerdict::refused;
  decision.refusal = command_refused_text(key);
  return decision;
}

}  // namespace

AccessDecision AccessAuthority::resolve_access(std::string_view key, std::string_view window_label,
                                               std::string_view webview_label, const CallOrigin& origin) const {
  // The application's own commands from its own pages go to its handler.
  if (!key.starts_with("plugin:") && origin.is_local() && !app_commands_listed())
    return AccessDecision{AccessVerdict::app_command, {}, {}};
  // The channel fetch command bypasses both grant tables.
  if (key == kChannelFetchCommand) return AccessDecision{AccessVerdict::internal, {}, {}};

  GrantMatcher matcher(window_label, webview_label, origin);
  // Deny grants are checked first, so a single matching deny refuses the key even when allow
  // grants also match.
  if (auto denied = denied_.find(key); denied != denied_.end()) {
    for (const auto& grant : denied->second)
      if (matcher.matches(grant)) return refuse(key);
  }
  auto allowed = allowed_.find(key);
  // A key with no entry in the allowed table is refused.
  if (allowed == allowed_.end()) return refuse(key);
  AccessDecision decision;
  for (const auto& grant : allowed->second)
    if (matcher.matches(grant)) decision.grants.push_back(&grant);
  if (decision.grants.empty()) return refuse(key);
  decision.verdict = AccessVerdict::allowed;
  return decision;
}

std::expected<AccessAuthority, std::string> build_access_authority(PermissionCatalogue catalogue,
                                                                   std::span<const CapabilityDecl> capabilities) {
  std::vector<const CapabilityDecl*> ordered;
  for (const auto& capability : capabilities) ordered.push_back(&capability);
  // Sorting by identifier fixes the order of grants within each key and decides which capability's
  // error is reported first. stable_sort keeps the input order among equal identifiers.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const CapabilityDecl* a, const CapabilityDecl* b) { return a->identifier < b->identifier; });

  GrantTable allowed, denied;
  for (const CapabilityDecl* capability : ordered) {
    // Patterns are compiled once per capability; every grant gets a copy.
    std::vector<GlobPattern> windows;
    for (const auto& text : capability->windows) {
      auto pattern = GlobPattern::compile(text);
      if (!pattern) return std::unexpected("capability " + capability->identifier + ": " + pattern.error());
      windows.push_back(std::move(*pattern));
    }
    std::vector<RemoteOrigin> remotes;
    for (const auto& text : capability->remote_urls) {
      auto pattern = UrlPattern::compile(text);
      if (!pattern) return std::unexpected("capability " + capability->identifier + ": " + pattern.error());
      remotes.push_back(RemoteOrigin{text, std::move(*pattern)});
    }
    auto add_grants = [&](GrantTable& table, const std::string& key) {
      // A capability with neither local access nor remote URLs adds no grant and creates no empty
      // entry for the key.
      if (!capability->local && remotes.empty()) return;
      auto& grants = table[key];
      // Grants carry the capability's window patterns and no webview patterns, so they match
      // callers only by window label.
      if (capability->local) grants.push_back(CommandGrant{LocalOrigin{}, windows, {}, std::nullopt});
      for (const auto& remote : remotes) grants.push_back(CommandGrant{remote, windows, {}, std::nullopt});
    };
    for (const auto& reference : capability->permissions) {
      auto expanded = expand_permission_reference(catalogue, reference);
      // Any error aborts the whole build with the capability identifier prefixed, and no partial
      // authority is returned.
      if (!expanded) return std::unexpected("capability " + capability->identifier + ": " + expanded.error());
      for (const auto& key : expanded->allowed) add_grants(allowed, key);
      for (const auto& key : expanded->denied) add_grants(denied, key);
    }
  }
  return AccessAuthority(std::move(catalogue), std::move(allowed), std::move(denied));
}

}  // namespace pelorin::desktop
