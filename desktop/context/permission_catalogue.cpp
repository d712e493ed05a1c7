/*
 * Builds the fixed table of command groups and expands permission references into bridge command
 * keys. make_manifest derives an allow and a deny permission from each command in a list and
 * attaches a default set of references. The "core" group has no commands; its default set only
 * names the default sets of the core groups. expand_permission_reference splits a reference and
 * passes it to expand_into, which walks nested sets depth-first and appends the commands of each
 * permission it reaches.
 */
#include "desktop/context/permission_catalogue.h"

#include <initializer_list>

namespace pelorin::desktop {
namespace {

// One command group: its manifest key, its commands and its default set.
struct ManifestData {
  std::string_view key;
  std::initializer_list<std::string_view> commands;
  std::initializer_list<std::string_view> default_set;
};

// Kept at namespace scope because each list is used twice: as the group's commands and, through
// allow_ids, as its default set.
constexpr std::string_view kMenuCommands[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view kTrayCommands[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

// Allow identifiers in command order; "remove_at" gives "allow-remove-at".
std::vector<std::string> allow_ids(std::span<const std::string_view> commands) {
  std::vector<std::string> ids;
  for (auto command : commands) ids.push_back(allow_permission_id(command));
  return ids;
}

std::vector<std::string> texts(std::initializer_list<std::string_view> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// Each command yields two entries, so n commands give 2n permissions; the map orders them by
// identifier, putting every "allow-" entry before every "deny-" one. emplace leaves an existing
// identifier untouched, so a repeated command adds nothing.
PermissionManifest make_manifest(std::span<const std::string_view> commands, std::vector<std::string> default_refs) {
  PermissionManifest manifest;
  for (auto command : commands) {
    PermissionEntry allow;
    allow.identifier = allow_permission_id(command);
    allow.allow_commands = {std::string(command)};
    PermissionEntry deny;
    deny.identifier = deny_permission_id(command);
    deny.deny_commands = {std::string(command)};
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  // References are stored as given; whether they resolve is only found out on expansion.
  manifest.default_set = PermissionSetEntry{"default", "", std::move(default_refs)};
  return manifest;
}

// Only underscores change: "set_as_app_menu" becomes "set-as-app-menu".
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

std::string allow_permission_id(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + dashed(command); }

std::string command_key(std::string_view manifest_key, std::string_view command) {
  std::string_view group = manifest_key;
  // Only a "core:" prefix is dropped: ("core:window", "hide") gives "plugin:window|hide", while
  // ("autostart", "enable") gives "plugin:autostart|enable".
  if (group.starts_with("core:")) group.remove_prefix(5);
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

PermissionCatalogue build_permission_catalogue() {
  // The app group's framework-version query sorts between
  // supports_multiple_windows and version.
  constexpr std::string_view kAppCommands[] = {
      "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "supports_multiple_windows", kToolkitVersionCommand, "version"};
  constexpr std::string_view kAutostartCommands[] = {"disable", "enable", "is_enabled"};
  constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
  constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
  constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                                "join", "normalize", "resolve", "resolve_directory"};
  constexpr std::string_view kResourceCommands[] = {"close"};
  constexpr std::string_view kWebviewCommands[] = {
      "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"};
  constexpr std::string_view kWindowCommands[] = {
      "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
      "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
  constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state", "save_window_state"};

  // The app default set refers to the version query through this derived identifier,
  // "allow-toolkit-version", rather than a written literal.
  const std::string toolkit_version = allow_permission_id(kToolkitVersionCommand);
  PermissionCatalogue catalogue;
  catalogue.emplace("autostart", make_manifest(kAutostartCommands,
                                               texts({"allow-enable", "allow-disable", "allow-is-enabled"})));
  // An empty command list leaves "core" with no permissions; its references carry full
  // "key:default" names, which expand_into splits at the last colon.
  catalogue.emplace("core", make_manifest({}, texts({"core:path:default", "core:event:default",
                                                      "core:window:default", "core:webview:default",
                                                      "core:app:default", "core:image:default",
                                                      "core:resources:default", "core:menu:default",
                                                      "core:tray:default"})));
  // Default references expand in the order written here, which fixes the order of the resulting
  // command keys.
  catalogue.emplace("core:app",
                    make_manifest(kAppCommands, texts({"allow-version", "allow-name", toolkit_version,
                                                       "allow-identifier", "allow-bundle-type",
                                                       "allow-register-listener", "allow-remove-listener",
                                                       "allow-supports-multiple-windows"})));
  catalogue.emplace("core:event", make_manifest(kEventCommands, texts({"allow-listen", "allow-unlisten",
                                                                       "allow-emit", "allow-emit-to"})));
  catalogue.emplace("core:image", make_manifest(kImageCommands, texts({"allow-new", "allow-from-bytes",
                                                                       "allow-from-path", "allow-rgba",
                                                                       "allow-size"})));
  // Menu and tray commands are listed above in their default-set order.
  catalogue.emplace("core:menu", make_manifest(kMenuCommands, allow_ids(kMenuCommands)));
  catalogue.emplace("core:path",
                    make_manifest(kPathCommands, texts({"allow-resolve-directory", "allow-resolve",
                                                        "allow-normalize", "allow-join", "allow-dirname",
                                                        "allow-extname", "allow-basename", "allow-is-absolute"})));
  catalogue.emplace("core:resources", make_manifest(kResourceCommands, texts({"allow-close"})));
  catalogue.emplace("core:tray", make_manifest(kTrayCommands, allow_ids(kTrayCommands)));
  catalogue.emplace("core:webview",
                    make_manifest(kWebviewCommands, texts({"allow-get-all-webviews", "allow-webview-position",
                                                           "allow-webview-size", "allow-internal-toggle-devtools"})));
  // The window default set holds the read-only queries plus internal-toggle-maximize; none of the
  // commands that move, resize, show, hide or close a window is in it.
  catalogue.emplace(
      "core:window",
      make_manifest(kWindowCommands,
                    texts({"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
                           "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
                           "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
                           "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
                           "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
                           "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
                           "allow-available-monitors", "allow-cursor-position", "allow-theme",
                           "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
                           "allow-internal-toggle-maximize"})));
  catalogue.emplace("window-state",
                    make_manifest(kWindowStateCommands,
                                  texts({"allow-filename", "allow-restore-state", "allow-save-window-state"})));
  return catalogue;
}

namespace {

// Expands a reference already split into manifest key and identifier.
std::optional<std::string> expand_into(const PermissionCatalogue& catalogue, std::string_view manifest_key,
                                       std::string_view identifier, std::string_view reference,
                                       ExpandedPermissions& out, int depth) {
  // Bounds nesting so sets that refer to each other end in an error instead of endless recursion;
  // since depth starts at 0, at most nine levels are walked.
  if (depth > 8) return "permission reference '" + std::string(reference) + "' nests too deeply";
  auto manifest = catalogue.find(std::string(manifest_key));
  if (manifest == catalogue.end())
    return "permission reference '" + std::string(reference) + "' names no known permission group";
  const PermissionSetEntry* set = nullptr;
  // "default" uses default_set when the manifest has one and otherwise is looked up in
  // permission_sets; an identifier that names a set is always expanded as a set before it is tried
  // as a permission.
  if (identifier == "default" && manifest->second.default_set) {
    set = &*manifest->second.default_set;
  } else if (auto found = manifest->second.permission_sets.find(std::string(identifier));
             found != manifest->second.permission_sets.end()) {
    set = &found->second;
  }
  if (set) {
    for (const auto& inner : set->permissions) {
      // A reference inside a set splits at its last colon; one without a colon resolves in the
      // set's own manifest, so "allow-enable" in the autostart default set means
      // "autostart:allow-enable".
      std::size_t colon = inner.rfind(':');
      std::string_view inner_manifest = colon == std::string::npos ? manifest_key : std::string_view(inner).substr(0, colon);
      std::string_view inner_id = colon == std::string::npos ? std::string_view(inner) : std::string_view(inner).substr(colon + 1);
      // The first failing reference stops the walk with a message naming that inner reference;
      // keys already appended to out are dropped by the caller.
      if (auto error = expand_into(catalogue, inner_manifest, inner_id, inner, out, depth + 1)) return error;
    }
    return std::nullopt;
  }
  auto permission = manifest->second.permissions.find(std::string(identifier));
  if (permission == manifest->second.permissions.end())
    return "permission reference '" + std::string(reference) + "' names no known permission";
  // Keys are appended without removing duplicates, so a command reached through two sets appears
  // twice.
  for (const auto& command : permission->second.allow_commands) out.allowed.push_back(command_key(manifest_key, command));
  for (const auto& command : permission->second.deny_commands) out.denied.push_back(command_key(manifest_key, command));
  return std::nullopt;
}

}  // namespace

std::expected<ExpandedPermissions, std::string> expand_permission_reference(const PermissionCatalogue& catalogue,
                                                                            std::string_view reference,
                                                                            std::string_view own_manifest) {
  ExpandedPermissions out;
  // "core:window:allow-hide" splits into manifest "core:window" and identifier "allow-hide"; a
  // bare identifier resolves in own_manifest, whose empty default names no manifest.
  std::size_t colon = reference.rfind(':');
  std::string_view manifest_key = colon == std::string_view::npos ? own_manifest : reference.substr(0, colon);
  std::string_view identifier = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  // "core:default" splits into manifest "core" and the set "default".
  if (auto error = expand_into(catalogue, manifest_key, identifier, reference, out, 0)) return std::unexpected(*error);
  return out;
}

}  // namespace pelorin::desktop
