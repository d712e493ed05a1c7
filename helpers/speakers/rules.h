// The speaker watcher's rules file: which applications are meeting
// applications and how their accessibility trees are read. Nothing about any
// meeting application is built in. Values of the wrong type count as absent;
// expressions that do not compile are dropped; nothing is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/unicode_text.h"

namespace pelorin::speakers {

// Rules' expressions are case-insensitive and searched under a time limit.
using unicode::Regex;

struct Pattern {
  Regex re;
  std::optional<std::string> view;  // the meeting layout a match implies
};

struct AppRule {
  std::string name;
  std::vector<Regex> bundles;
  std::optional<Regex> window;
  bool web_content = false;
  std::vector<Pattern> speaking;
  std::vector<Pattern> roster;
  std::vector<Regex> share;
  std::vector<Pattern> title;
  std::optional<Regex> speaking_class;
};

struct Rules {
  std::vector<AppRule> apps;  // priority order: the first rule that claims an application wins
  std::optional<Regex> skip_region;
  std::set<std::string> skip_roles;
  std::int64_t max_nodes = 2500;
  std::int64_t poll_ms = 400;
  std::int64_t rescan_ms = 3000;
  std::int64_t heartbeat_ms = 5000;
  std::optional<Regex> keep_word;
};

// Roles whose elements the skip expression never removes.
bool is_container_role(std::string_view role);

// The rules of a parsed rules file (its top level an object).
Rules load_rules(const json::Json& top);

// A list of pattern objects: empty unless every element is an object; an
// object without a compiling "re" is dropped.
std::vector<Pattern> patterns(const json::Json* value);

}  // namespace pelorin::speakers
