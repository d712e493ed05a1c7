// The fixed configuration the desktop shell is built with: identity and
// version, settings for the application layer, the embedded pages, the default
// window icon and the access authority for bridge calls. Nothing here is read
// from a file at run time; the context is built once and is read-only after.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/context/access_authority.h"
#include "desktop/context/embedded_pages.h"
#include "desktop/context/page_source.h"

namespace pelorin::desktop {

// An image as 8-bit R, G, B, A per pixel (not premultiplied), rows from the
// top. The pixels are static data of the program and are borrowed.
struct RgbaIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AssetProtocol {
  bool enable = false;
  std::vector<std::string> scope;
};

struct SecuritySettings {
  std::optional<std::string> csp;      // absent: no policy is added to pages
  std::optional<std::string> dev_csp;  // absent
  bool freeze_prototype = false;
  bool asset_csp_modification = true;  // default; does nothing without a policy
  AssetProtocol asset_protocol;        // off: pages cannot read local files
  bool isolation = false;              // direct bridge, no isolation page
  std::vector<CapabilityDecl> capabilities;  // inline list; empty
  std::optional<std::map<std::string, std::string>> headers;  // absent
};

struct AppSettings {
  std::optional<std::string> product_name;  // "Pelorin"
  std::optional<std::string> version;       // "0.3.409"
  std::string identifier;                   // "app.pelorin.desktop"
  std::vector<nlohmann::json> windows;      // empty: every window is made in code
  std::optional<nlohmann::json> tray;       // absent
  SecuritySettings security;
  bool macos_private_api = true;  // transparent windows and views allowed
  bool with_global_api = false;   // no global native-API object in pages
  std::string frontend_dir;       // "ui"
  std::optional<std::string> dev_url;        // absent
  std::vector<std::string> bundle_icons;     // six paths
  std::map<std::string, nlohmann::json> plugin_settings;  // empty
  std::map<std::string, std::string> bundle_files;         // empty
  std::map<std::string, std::string> bundle_resources;     // empty
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (no leading zeros, no sign).
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct AppPackageInfo {
  std::string name;         // "Pelorin"
  SemanticVersion version;  // 0.3.409
  std::string authors;      // present and empty
  std::string description;
  std::string source_name;  // "pelorin"
};

enum class IpcPattern { direct };

struct AppContext {
  AppSettings settings;
  std::unique_ptr<PageSource> pages;
  std::optional<RgbaIcon> default_window_icon;       // 32 x 32
  std::optional<std::vector<std::uint8_t>> app_icon_bytes;  // absent
  std::optional<RgbaIcon> tray_icon;                 // absent
  AppPackageInfo package;
  IpcPattern ipc_pattern = IpcPattern::direct;
  AccessAuthority access;
  std::optional<std::vector<std::string>> global_api_scripts;  // absent
};

// Builds the whole context in one pass, taking the page set. An error means a
// fixed input did not parse (version, window or URL pattern, permission
// reference); the shell treats it as a failed start (exit status 101).
std::expected<AppContext, std::string> build_app_context(EmbeddedPageSet pages);

// The body of the context thread: builds the context from the page set handed in.
std::expected<AppContext, std::string> app_context_thread(EmbeddedPageSet pages);

// The 32 x 32 default window icon (the application mark, light variant).
RgbaIcon default_window_icon();

}  // namespace pelorin::desktop
