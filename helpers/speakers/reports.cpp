/*
 * Builds the two one-shot reports from the claimed applications. probe_report finds each
 * application's windows, retrying while none appear, and walks each window separately into a Seen
 * with a role histogram, giving one entry per application. When the shape is asked for, it instead
 * passes the deduplicated participants of all applications to shape. shape walks the same windows
 * breadth-first into a flat outline, passing every string through mask. Each call reads the
 * applications and windows from the source again; no state is kept between calls.
 */
#include "helpers/speakers/reports.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "common/unicode_text.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxRoles = 20;
constexpr int kWindowRetries = 3;
constexpr std::string_view kNameMark = "<name>";

// Sorts by count, largest first. stable_sort keeps ties in the map's order, which is alphabetical
// by role, so {AXGroup:3, AXButton:3, AXImage:1} gives AXButton, AXGroup, AXImage.
Json roles_list(const std::map<std::string, std::int64_t>& roles) {
  std::vector<std::pair<std::string, std::int64_t>> sorted(roles.begin(), roles.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (std::size_t i = 0; i < sorted.size() && i < kMaxRoles; ++i) {
    out.push_back(Json{{"role", sorted[i].first}, {"count", sorted[i].second}});
  }
  return out;
}

// The windows of a claimed application, asking for its web content first
// when the rule needs it, and waiting a little while none shows up.
std::vector<Window> probe_windows(Speakers& s, const ClaimedApp& claimed) {
  auto list = claimed.rule->web_content ? windows_after_asking(s, claimed, 1500ms, 0) : windows(s.source, claimed);
  // Reads the windows up to three more times, one second apart, while the list stays empty; the
  // web-content path retries the same way.
  for (int i = 0; i < kWindowRetries && list.empty(); ++i) {
    s.clock.sleep_for(1s);
    list = windows(s.source, claimed);
  }
  return list;
}

}  // namespace

json::Json probe_report(Speakers& s, bool want_shape) {
  Json entries = Json::array();
  std::vector<std::string> run_roster;
  for (const auto& claimed : call_apps(s.source, s.rules)) {
    const AppRule& rule = *claimed.rule;
    auto list = probe_windows(s, claimed);
    if (list.empty()) {
      entries.push_back(Json{{"app", rule.name}, {"bundle", claimed.app.bundle}, {"windows", 0}});
      continue;
    }
    Seen app;
    for (const auto& w : list) {
      Seen one;
      // Each window gets its own budget of twice max_nodes (60 with maxNodes 30), so an
      // application's node total can exceed one walk's budget. The histogram is turned on here to
      // feed the roles list.
      walk(s.rules, {w.element}, rule, 2 * s.rules.max_nodes, one, true);
      app.add(one);
    }
    run_roster.insert(run_roster.end(), app.roster.begin(), app.roster.end());
    entries.push_back(Json{{"app", rule.name},
                           {"bundle", claimed.app.bundle},
                           {"windows", list.size()},
                           {"nodes", app.nodes},
                           {"limitHit", app.limit_hit},
                           {"speaking", uniq(app.names)},
                           {"views", uniq(app.views)},
                           {"roster", uniq(app.roster)},
                           {"share", app.share},
                           {"roles", roles_list(app.roles)}});
  }
  // With the shape asked for, the per-application entries are still built but are not returned.
  // The roster passed on joins every application's participants, with repeats removed.
  if (want_shape) return Json{{"trusted", true}, {"shape", shape(s, uniq(run_roster))}};
  return Json{{"trusted", true}, {"apps", std::move(entries)}};
}

std::string mask(std::string_view text, const std::vector<std::string>& lower_roster, const Rules& rules) {
  std::string s(text);
  for (const auto& name : lower_roster) {
    if (!name.empty()) s = Regex::literal(name).replace_all(s, kNameMark);
  }
  std::string out;
  std::size_t i = 0;
  while (true) {
    // Words are split on plain spaces only, so runs of spaces collapse to one and "  " gives an
    // empty string. A word holding the marker anywhere, such as "<name>by" from "Bobby", becomes
    // just the marker.
    i = s.find_first_not_of(' ', i);
    if (i == std::string::npos) break;
    std::size_t end = s.find(' ', i);
    std::string_view word = std::string_view(s).substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (!out.empty()) out.push_back(' ');
    if (word.find(kNameMark) != std::string_view::npos) {
      out += kNameMark;
    } else if (rules.keep_word && rules.keep_word->matches(word)) {
      out += unicode::lower(word);
    } else {
      out.append(std::min<std::size_t>(unicode::characters(word), 4), 'x');
    }
    if (end == std::string::npos) break;
    i = end;
  }
  return out;
}

json::Json shape(Speakers& s, const std::vector<std::string>& roster, std::size_t limit) {
  std::vector<std::string> lower_roster;
  for (const auto& name : roster) lower_roster.push_back(unicode::lower(name));
  Json outline = Json::array();
  for (const auto& claimed : call_apps(s.source, s.rules)) {
    const AppRule& rule = *claimed.rule;
    std::deque<std::pair<ax::ElementPtr, int>> queue;
    for (auto& w : windows(s.source, claimed)) queue.emplace_back(std::move(w.element), 0);
    while (!queue.empty() && outline.size() < limit) {
      auto [element, depth] = std::move(queue.front());
      queue.pop_front();
      auto node = read(*element);
      if (!node) continue;
      Json out{{"app", rule.name}, {"d", depth}, {"role", node->role}, {"kids", node->children.size()}};
      if (!node->classes.empty()) out["cls"] = node->classes;
      // A skipped role, or a non-container element with a skipped string, is listed without its
      // strings, and none of its children are queued.
      bool removed = s.rules.skip_roles.contains(node->role);
      if (!removed && !is_container_role(node->role)) {
        for (const auto& str : node->strings) removed = removed || skipped(s.rules, str);
      }
      if (removed) {
        outline.push_back(std::move(out));
        continue;
      }
      if (!node->strings.empty()) {
        Json masked = Json::array();
        for (const auto& str : node->strings) masked.push_back(mask(str, lower_roster, s.rules));
        out["s"] = std::move(masked);
      }
      outline.push_back(std::move(out));
      // Only as many children are queued as the outline can still take.
      for (auto& child : node->children) {
        if (outline.size() + queue.size() >= limit) break;
        queue.emplace_back(std::move(child), depth + 1);
      }
    }
  }
  return outline;
}

}  // namespace pelorin::speakers
