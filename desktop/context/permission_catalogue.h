// Everything a page could ever be allowed to call through the bridge: the
// command groups of the application layer's core and of its login-item and
// window-state extensions, each command with one allow and one deny permission,
// and one default set per group.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelorin::desktop {

struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct PermissionEntry {
  std::string identifier;  // "allow-<name>" or "deny-<name>"
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::string> description;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSetEntry {
  std::string identifier;   // "default"
  std::string description;  // present and empty
  std::vector<std::string> permissions;  // references, in stored order
};

struct PermissionManifest {
  std::optional<PermissionSetEntry> default_set;
  std::map<std::string, PermissionEntry> permissions;  // by identifier
  std::map<std::string, PermissionSetEntry> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest key ("autostart", "core", "core:window", "window-state", ...) to manifest.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The name of the app group's query for the application layer's own version.
inline constexpr std::string_view kToolkitVersionCommand = "toolkit_version";

PermissionCatalogue build_permission_catalogue();

// The permission identifier of a command: "allow-"/"deny-" + name with "_" as "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The bridge key of a command of a manifest: "plugin:" + group + "|" + command,
// where a core group drops its "core:" prefix.
std::string command_key(std::string_view manifest_key, std::string_view command);

// What one permission reference expands to: bridge command keys, in expansion
// order, duplicates kept.
struct ExpandedPermissions {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// Expands `reference` as seen from manifest `own_manifest` (bare identifiers
// resolve there; "key:identifier" resolves in manifest "key", split at the last
// colon; "core:default" names the default set of "core"). An unknown manifest,
// permission or set is an error naming the reference.
std::expected<ExpandedPermissions, std::string> expand_permission_reference(
    const PermissionCatalogue& catalogue, std::string_view reference,
    std::string_view own_manifest = {});

}  // namespace pelorin::desktop
