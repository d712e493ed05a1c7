#include "desktop/context/access_authority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

const AccessAuthority& app_authority() {
  static const AccessAuthority kAuthority = [] {
    auto built = build_access_authority(build_permission_catalogue(), app_capabilities());
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return kAuthority;
}

// A grant written as in the resolved table: "L" or "R", then its window labels.
std::string describe(const CommandGrant& grant) {
  std::string text = std::holds_alternative<LocalOrigin>(grant.origin) ? "L" : "R";
  for (const auto& window : grant.windows) text += " " + window.text();
  return text;
}

std::vector<std::string> grants_of(std::string_view key) {
  std::vector<std::string> out;
  auto found = app_authority().allowed().find(key);
  if (found != app_authority().allowed().end())
    for (const auto& grant : found->second) out.push_back(describe(grant));
  return out;
}

TEST(AccessAuthority, ResolvedTableTotals) {
  const auto& allowed = app_authority().allowed();
  std::size_t grants = 0, local = 0, remote = 0, window_patterns = 0, single_main_placement = 0;
  std::map<std::string, int> keys_per_group;
  for (const auto& [key, list] : allowed) {
    keys_per_group[key.substr(7, key.find('|') - 7)]++;
    if (list.size() == 1 && describe(list[0]) == "L main placement") ++single_main_placement;
    for (const auto& grant : list) {
      ++grants;
      window_patterns += grant.windows.size();
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope_id.has_value());
      if (const auto* origin = std::get_if<RemoteOrigin>(&grant.origin)) {
        ++remote;
        EXPECT_EQ(origin->pattern_text, "http://127.0.0.1:*/*");
      } else {
        ++local;
      }
    }
  }
  EXPECT_EQ(allowed.size(), 97u);
  EXPECT_EQ(grants, 150u);
  EXPECT_EQ(local, 122u);
  EXPECT_EQ(remote, 28u);
  EXPECT_EQ(window_patterns, 248u);
  EXPECT_EQ(single_main_placement, 84u);
  EXPECT_EQ(keys_per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                         {"path", 8}, {"resources", 1}, {"tray", 12},
                                                         {"webview", 4}, {"window", 33}}));
  EXPECT_TRUE(app_authority().denied().empty());
  EXPECT_FALSE(app_authority().app_commands_listed());
}

TEST(AccessAuthority, GrantsOfTheSharedKeysInStoredOrder) {
  using ::testing::ElementsAre;
  EXPECT_THAT(grants_of("plugin:event|listen"), ElementsAre("L card", "R card", "L main placement", "L pill",
                                                            "R pill", "L status", "R status"));
  EXPECT_THAT(grants_of("plugin:window|scale_factor"),
              ElementsAre("L main placement", "L pill", "R pill", "L status", "R status"));
  EXPECT_THAT(grants_of("plugin:window|set_size"), ElementsAre("L pill", "R pill", "L status", "R status"));
  EXPECT_THAT(grants_of("plugin:window|show"), ElementsAre("L pill", "R pill"));
  EXPECT_THAT(grants_of("plugin:window|start_dragging"),
              ElementsAre("L main placement", "L pill", "R pill", "L status", "R status", "L half main",
                          "R half main"));
  EXPECT_THAT(grants_of("plugin:window|internal_toggle_maximize"),
              ElementsAre("L main placement", "L main placement", "L half main", "R half main"));
  EXPECT_TRUE(grants_of("plugin:window|set_title").empty());
  EXPECT_TRUE(grants_of("plugin:autostart|enable").empty());
  EXPECT_TRUE(grants_of("plugin:window-state|save_window_state").empty());
}

struct Call {
  const char* key;
  const char* window;
  const char* url;  // nullptr: a page of the embedded set
  AccessVerdict verdict;
};

constexpr const char* kPill = "http://127.0.0.1:4580/pill.html?app=1";
constexpr const char* kServer = "http://127.0.0.1:4580/";
constexpr auto kAllowed = AccessVerdict::allowed;
constexpr auto kRefused = AccessVerdict::refused;

const Call kCalls[] = {
    {"plugin:window|hide", "pill", kPill, kAllowed},
    {"plugin:window|hide", "status", kPill, kRefused},
    {"plugin:event|listen", "half", kServer, kRefused},
    {"plugin:event|listen", "card", kServer, kAllowed},
    {"plugin:event|emit", "pop-1", kServer, kRefused},
    {"plugin:window|start_dragging", "pop-1", kServer, kRefused},
    {"plugin:window|start_dragging", "main", "http://127.0.0.1:5173/x?y=1#z", kAllowed},
    {"plugin:window|start_dragging", "main", "http://localhost:4580/", kRefused},
    {"plugin:window|start_dragging", "main", "https://127.0.0.1:4580/", kRefused},
    {"plugin:window|start_dragging", "main", "http://127.0.0.1:4580@evil.example/", kRefused},
    {"plugin:window|start_dragging", "main", "http://evil.example/http://127.0.0.1:4580/", kRefused},
    {"plugin:window|start_dragging", "main", "about:blank", kRefused},
    {"plugin:window|start_dragging", "main", "", kRefused},
    {"plugin:window|start_dragging", "Pill", kPill, kRefused},
    {"plugin:window|start_dragging", "pill", kPill, kAllowed},
    {"plugin:window|internal_toggle_maximize", "pill", kPill, kRefused},
    {"plugin:window|internal_toggle_maximize", "half", kServer, kAllowed},
    {"plugin:window|set_title", "main", nullptr, kRefused},
    {"plugin:window|set_title", "pill", kPill, kRefused},
    {"plugin:autostart|enable", "main", nullptr, kRefused},
    {"plugin:window-state|save_window_state", "main", nullptr, kRefused},
    {"plugin:window|set_position", "main", nullptr, kRefused},
    {"plugin:window|set_position", "main", kServer, kRefused},
    {"plugin:window|set_position", "pill", nullptr, kAllowed},
    {"plugin:window|set_position", "pill", kPill, kAllowed},
    {"plugin:window|set_position", "status", nullptr, kAllowed},
    {"plugin:window|set_position", "status", kServer, kAllowed},
    {"plugin:app|version", "main", nullptr, kAllowed},
    {"plugin:app|version", "main", kServer, kRefused},
    {"plugin:app|version", "placement", nullptr, kAllowed},
    {"plugin:path|join", "card", nullptr, kRefused},
    {"plugin:app|exit", "main", nullptr, kRefused},
    {"plugin:window|hide ", "pill", kPill, kRefused},
    {"placement_info", "placement", nullptr, AccessVerdict::app_command},
    {"move_to_applications", "main", nullptr, AccessVerdict::app_command},
    {"placement_info", "main", kServer, kRefused},
    {"placement_continue", "pop-2", kServer, kRefused},
    {"plugin:__channel__|fetch", "pop-2", kServer, AccessVerdict::internal},
};

TEST(AccessAuthority, DecisionTable) {
  for (const Call& call : kCalls) {
    const CallOrigin origin = call.url ? CallOrigin::remote(call.url) : CallOrigin::local();
    SCOPED_TRACE(std::string(call.key) + " from " + call.window + " at " + (call.url ? call.url : "(local)"));
    const AccessDecision decision = app_authority().resolve_access(call.key, call.window, call.window, origin);
    EXPECT_EQ(decision.verdict, call.verdict);
    EXPECT_EQ(decision.permitted(), call.verdict != kRefused);
    if (call.verdict == kRefused)
      EXPECT_EQ(decision.refusal, "Command " + std::string(call.key) + " not allowed by ACL");
    else
      EXPECT_EQ(decision.refusal, "");
  }
}

TEST(AccessAuthority, DuplicateGrantsAdmitTheCallOnce) {
  const AccessDecision decision = app_authority().resolve_access("plugin:window|internal_toggle_maximize", "main",
                                                                 "main", CallOrigin::local());
  EXPECT_EQ(decision.verdict, AccessVerdict::allowed);
  // Both identical main-window grants and the drag grant match; the decision
  // is one admission carrying them.
  EXPECT_EQ(decision.grants.size(), 3u);
}

TEST(AccessAuthority, DeniedEntriesWinAndWebviewPatternsAlsoMatch) {
  // The shipped table denies nothing; this checks the rules a denial would follow.
  std::vector<CapabilityDecl> capabilities = {
      {"a-allow", {"tool"}, true, {}, {"core:event:default"}},
      {"b-deny", {"tool"}, true, {}, {"core:event:deny-emit"}},
  };
  auto built = build_access_authority(build_permission_catalogue(), capabilities);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->resolve_access("plugin:event|emit", "tool", "tool", CallOrigin::local()).verdict, kRefused);
  EXPECT_EQ(built->resolve_access("plugin:event|listen", "tool", "tool", CallOrigin::local()).verdict, kAllowed);
  EXPECT_EQ(built->resolve_access("plugin:event|listen", "other", "tool", CallOrigin::local()).verdict, kRefused);
}

TEST(AccessAuthority, BadDeclarationsFailTheBuild) {
  const std::vector<std::vector<CapabilityDecl>> bad = {
      {{"x", {"main"}, false, {"127.0.0.1:*"}, {"core:event:default"}}},          // URL pattern without scheme
      {{"x", {"main"}, false, {"http://127.0.0.1:(\\d+)/*"}, {"core:event:default"}}},  // unsupported syntax
      {{"x", {"ma[in"}, true, {}, {"core:event:default"}}},                       // window pattern
      {{"x", {"main"}, true, {}, {"core:event:allow-shout"}}},                    // unknown permission
  };
  for (const auto& capabilities : bad) {
    auto built = build_access_authority(build_permission_catalogue(), capabilities);
    EXPECT_FALSE(built) << capabilities[0].permissions[0];
    if (!built) {
      EXPECT_THAT(built.error(), ::testing::HasSubstr("capability x"));
    }
  }
}

}  // namespace
}  // namespace pelorin::desktop
