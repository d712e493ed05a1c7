/*
 * Turns a parsed rules file into Rules, treating anything of the wrong type as absent. An
 * expression comes from a string member and is dropped when it does not compile. A list is taken
 * only when every element has the expected type. Integers replace the defaults only when present
 * as integers.
 */
#include "helpers/speakers/rules.h"

namespace pelorin::speakers {
namespace {

using json::Json;

std::optional<Regex> expression(const Json& obj, std::string_view key) {
  auto s = json::get_string(obj, key);
  return s ? Regex::compile(*s) : std::nullopt;
}

// An empty array passes. A missing member or a non-array fails, which callers turn into an empty
// list.
bool all_of_type(const Json* v, Json::value_t type) {
  if (!v || !v->is_array()) return false;
  for (const auto& e : *v) {
    if (e.type() != type) return false;
  }
  return true;
}

// A list of strings, each compiled; empty unless every element is a string.
std::vector<Regex> expressions(const Json* v) {
  std::vector<Regex> out;
  if (!all_of_type(v, Json::value_t::string)) return out;
  for (const auto& e : *v) {
    // Strings that fail to compile are dropped one at a time, so ["x", "[", "y"] yields two
    // expressions.
    if (auto re = Regex::compile(e.get<std::string>())) out.push_back(std::move(*re));
  }
  return out;
}

void set_integer(const Json& top, std::string_view key, std::int64_t& into) {
  // Values that are not integers, such as "10" or 1.5, leave the default in place; 0 and negative
  // numbers are stored as given.
  if (auto n = json::get_integer<std::int64_t>(top, key)) into = *n;
}

AppRule app_rule(const Json& obj) {
  AppRule r;
  r.name = json::get_string(obj, "name").value_or("");
  r.bundles = expressions(json::member(obj, "bundles"));
  r.window = expression(obj, "window");
  r.web_content = json::get_bool(obj, "webContent").value_or(false);
  r.speaking = patterns(json::member(obj, "speaking"));
  r.roster = patterns(json::member(obj, "roster"));
  r.share = expressions(json::member(obj, "share"));
  r.title = patterns(json::member(obj, "title"));
  r.speaking_class = expression(obj, "speakingClass");
  return r;
}

}  // namespace

bool is_container_role(std::string_view role) { return role == "AXWindow" || role == "AXWebArea"; }

std::vector<Pattern> patterns(const Json* value) {
  std::vector<Pattern> out;
  if (!all_of_type(value, Json::value_t::object)) return out;
  for (const auto& obj : *value) {
    auto re = expression(obj, "re");
    // An object whose "re" is missing, not a string or not compiling is skipped. "view" stays
    // empty when it is absent.
    if (!re) continue;
    out.push_back(Pattern{std::move(*re), json::get_string(obj, "view")});
  }
  return out;
}

Rules load_rules(const Json& top) {
  Rules rules;
  const Json* apps = json::member(top, "apps");
  if (all_of_type(apps, Json::value_t::object)) {
    for (const auto& obj : *apps) rules.apps.push_back(app_rule(obj));
  }
  rules.skip_region = expression(top, "skip");
  const Json* roles = json::member(top, "skipRoles");
  if (all_of_type(roles, Json::value_t::string)) {
    for (const auto& r : *roles) rules.skip_roles.insert(r.get<std::string>());
  }
  set_integer(top, "maxNodes", rules.max_nodes);
  set_integer(top, "pollMs", rules.poll_ms);
  set_integer(top, "rescanMs", rules.rescan_ms);
  set_integer(top, "heartbeatMs", rules.heartbeat_ms);
  rules.keep_word = expression(top, "shapeWords");
  return rules;
}

}  // namespace pelorin::speakers
