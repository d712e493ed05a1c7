#include "desktop/context/app_context.h"

#include <charconv>

namespace pelorin::desktop {

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const std::string quoted = "version '" + std::string(text) + "'";
  SemanticVersion version;
  std::string_view rest = text;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (version.build.empty()) return std::unexpected(quoted + " has empty build metadata");
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (version.pre.empty()) return std::unexpected(quoted + " has an empty pre-release part");
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected(quoted + " is not MAJOR.MINOR.PATCH");
    std::string_view number = rest.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number[0] == '0'))
      return std::unexpected(quoted + " has an empty number or a leading zero");
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), *fields[i]);
    if (error != std::errc() || end != number.data() + number.size())
      return std::unexpected(quoted + " has a part that is not a number");
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::expected<AppContext, std::string> build_app_context(EmbeddedPageSet pages) {
  AppContext context;
  AppSettings& settings = context.settings;
  settings.product_name = "Pelorin";
  settings.version = "0.3.409";
  settings.identifier = "app.pelorin.desktop";
  settings.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  settings.frontend_dir = "ui";
  settings.macos_private_api = true;
  settings.with_global_api = false;

  context.pages = std::make_unique<EmbeddedPageSet>(std::move(pages));
  context.default_window_icon = default_window_icon();

  auto version = parse_semantic_version("0.3.409");
  if (!version) return std::unexpected(version.error());
  context.package = AppPackageInfo{"Pelorin", std::move(*version), "",
                                   "Native window for Loomhall (Claude Code / Codex session manager)", "pelorin"};

  auto access = build_access_authority(build_permission_catalogue(), app_capabilities());
  if (!access) return std::unexpected(access.error());
  context.access = std::move(*access);
  return context;
}

std::expected<AppContext, std::string> app_context_thread(EmbeddedPageSet pages) {
  return build_app_context(std::move(pages));
}

}  // namespace pelorin::desktop
