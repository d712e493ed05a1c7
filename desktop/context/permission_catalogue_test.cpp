/*
 * Checks the built catalogue's shape and reference expansion: each group's key order, permission
 * count and default-set size, the pairing of allow and deny entries per command, in-order
 * expansion of single permissions and default sets, what "core:default" reaches, and references
 * that name nothing.
 */
#include "desktop/context/permission_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace pelorin::desktop {
namespace {

using ::testing::ElementsAre;

TEST(PermissionCatalogue, GroupsCommandsAndPermissionTotals) {
  const PermissionCatalogue catalogue = build_permission_catalogue();
  struct Expected {
    const char* key;
    std::size_t permissions;
    std::size_t default_refs;
  };
  const Expected expected[] = {
      {"autostart", 6, 3},  {"core", 0, 9},           {"core:app", 32, 8},   {"core:event", 8, 4},
      {"core:image", 10, 5}, {"core:menu", 44, 22},   {"core:path", 16, 8},  {"core:resources", 2, 1},
      {"core:tray", 24, 12}, {"core:webview", 36, 4}, {"core:window", 158, 28}, {"window-state", 6, 3},
  };
  // Rows follow key order so one iterator walks the map beside them; a size mismatch stops the
  // test before the iterator can run past the end.
  ASSERT_EQ(catalogue.size(), std::size(expected));
  auto manifest = catalogue.begin();
  std::size_t total_permissions = 0;
  for (const auto& row : expected) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(manifest->first, row.key);  // key order
    EXPECT_EQ(manifest->second.permissions.size(), row.permissions);
    ASSERT_TRUE(manifest->second.default_set.has_value());
    EXPECT_EQ(manifest->second.default_set->identifier, "default");
    EXPECT_EQ(manifest->second.default_set->description, "");
    EXPECT_EQ(manifest->second.default_set->permissions.size(), row.default_refs);
    EXPECT_TRUE(manifest->second.permission_sets.empty());
    EXPECT_FALSE(manifest->second.global_scope_schema.has_value());
    total_permissions += manifest->second.permissions.size();
    ++manifest;
  }
  // The rows sum to 6+0+32+8+10+44+16+2+24+36+158+6 = 342.
  EXPECT_EQ(total_permissions, 342u);
}

TEST(PermissionCatalogue, EveryCommandHasExactlyOneAllowAndOneDenyPermission) {
  for (const auto& [key, manifest] : build_permission_catalogue()) {
    SCOPED_TRACE(key);
    std::set<std::string> allowed, denied;
    bool seen_deny = false;
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(id, entry.identifier);
      EXPECT_FALSE(entry.description || entry.scope.allow || entry.scope.deny || entry.platforms || entry.version);
      // Anything not starting with "allow-" counts as a deny entry; "allow-" sorts before "deny-"
      // because 'a' precedes 'd'.
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(seen_deny) << "allow entries sort before deny entries";
        ASSERT_EQ(entry.allow_commands.size(), 1u);
        EXPECT_TRUE(entry.deny_commands.empty());
        EXPECT_EQ(allow_permission_id(entry.allow_commands[0]), id);
        allowed.insert(entry.allow_commands[0]);
      } else {
        seen_deny = true;
        ASSERT_EQ(entry.deny_commands.size(), 1u);
        EXPECT_TRUE(entry.allow_commands.empty());
        EXPECT_EQ(deny_permission_id(entry.deny_commands[0]), id);
        denied.insert(entry.deny_commands[0]);
      }
    }
    // Equal command sets plus twice their size as the entry count leave room for exactly one allow
    // and one deny entry per command.
    EXPECT_EQ(allowed, denied);
    EXPECT_EQ(allowed.size() * 2, manifest.permissions.size());
  }
}

TEST(PermissionCatalogue, ExpandsPermissionsAndNestedSets) {
  const PermissionCatalogue catalogue = build_permission_catalogue();

  auto hide = expand_permission_reference(catalogue, "core:window:allow-hide");
  ASSERT_TRUE(hide);
  EXPECT_THAT(hide->allowed, ElementsAre("plugin:window|hide"));
  EXPECT_TRUE(hide->denied.empty());
  auto deny_hide = expand_permission_reference(catalogue, "core:window:deny-hide");
  ASSERT_TRUE(deny_hide);
  EXPECT_TRUE(deny_hide->allowed.empty());
  EXPECT_THAT(deny_hide->denied, ElementsAre("plugin:window|hide"));

  auto autostart = expand_permission_reference(catalogue, "autostart:default");
  ASSERT_TRUE(autostart);
  EXPECT_THAT(autostart->allowed,
              ElementsAre("plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"));

  auto app = expand_permission_reference(catalogue, "core:app:default");
  ASSERT_TRUE(app);
  EXPECT_THAT(app->allowed, ElementsAre("plugin:app|version", "plugin:app|name", "plugin:app|toolkit_version",
                                        "plugin:app|identifier", "plugin:app|bundle_type",
                                        "plugin:app|register_listener", "plugin:app|remove_listener",
                                        "plugin:app|supports_multiple_windows"));
}

TEST(PermissionCatalogue, CoreDefaultReachesOnlyQueriesAndTheZoomToggleAmongWindowCommands) {
  const PermissionCatalogue catalogue = build_permission_catalogue();
  auto all = expand_permission_reference(catalogue, "core:default");
  ASSERT_TRUE(all);
  // 92 is the sum of the nine core default sets, 8+4+5+22+8+1+12+4+28; the equal distinct count
  // shows no key is reached twice.
  EXPECT_EQ(all->allowed.size(), 92u);
  std::set<std::string> distinct(all->allowed.begin(), all->allowed.end());
  EXPECT_EQ(distinct.size(), 92u);

  std::map<std::string, int> per_group;
  // substr(7, ...) drops the seven characters of "plugin:" and keeps the group name up to '|'.
  for (const auto& key : distinct) per_group[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                   {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                   {"window", 28}}));
  for (const char* forbidden :
       {"plugin:window|hide", "plugin:window|show", "plugin:window|set_position", "plugin:window|set_size",
        "plugin:window|start_dragging", "plugin:window|close", "plugin:app|exit", "plugin:app|app_hide",
        "plugin:webview|create_webview", "plugin:webview|print", "plugin:webview|clear_all_browsing_data"})
    EXPECT_FALSE(distinct.contains(forbidden)) << forbidden;
  // The maximize toggle is the one window command outside the queries that the window default set
  // grants.
  EXPECT_TRUE(distinct.contains("plugin:window|internal_toggle_maximize"));
}

TEST(PermissionCatalogue, ReferencesThatNameNothingAreErrors) {
  const PermissionCatalogue catalogue = build_permission_catalogue();
  // Unknown permission, unknown group, a bare identifier with no own manifest, an empty reference
  // whose manifest key is empty, and an empty identifier after the last colon.
  for (const char* reference : {"core:window:allow-fly", "core:nothing:default", "allow-hide", "", "core:window:"}) {
    auto expanded = expand_permission_reference(catalogue, reference);
    EXPECT_FALSE(expanded) << reference;
  }
}

}  // namespace
}  // namespace pelorin::desktop
