/*
 * Reads the accessibility trees of meeting apps and finds who is speaking. call_apps matches
 * running apps' bundles against the rules, and windows lists each claimed app's windows filtered
 * by title. walk reads the trees breadth-first within a node budget and gathers into a Seen the
 * speaking names, views, roster names, screen-share signs and the elements worth revisiting. read
 * is where element attributes are fetched, and capture and roster_names filter regex captures down
 * to plausible names. WebSwitches records each pid's switch before turning it on, under a mutex,
 * so that put_back restores only the switches that were off.
 */
#include "helpers/speakers/reading.h"

#include <deque>
#include <unordered_set>

#include "common/text.h"
#include "common/unicode_text.h"

namespace pelorin::speakers {
namespace {

// Limits on what read keeps of a DOM class list: at most 12 classes, each cut to 80 characters.
constexpr std::size_t kMaxClasses = 12;
constexpr std::size_t kMaxClassChars = 80;
// A captured name must have 2 to 60 characters and at most 5 space-separated words.
constexpr std::size_t kMinNameChars = 2;
constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kMaxNameWords = 5;
// The tile search reads at most 60 elements and queues at most 20 children of each.
constexpr int kTileSearchEntries = 60;
constexpr std::size_t kTileSearchChildren = 20;

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Strings longer than kMaxMatchedChars characters are never matched against name patterns.
bool short_enough(std::string_view s) {
  // Bytes bound characters from above: most strings are decided without ICU.
  return s.size() <= kMaxMatchedChars || unicode::characters(s) <= kMaxMatchedChars;
}

// Splits on spaces, tabs and newlines, and runs of separators give no empty classes. Example: "  a
// bb\n" gives a, then bb; the search after bb finds only the newline, returns npos and ends the
// loop.
std::vector<std::string> class_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (out.size() < kMaxClasses) {
    i = text.find_first_not_of(" \t\n", i);
    if (i == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n", i);
    std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    out.push_back(word.size() <= kMaxClassChars ? std::string(word) : unicode::first_characters(word, kMaxClassChars));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

// Counts runs of bytes that are not spaces, and only the plain space separates words, so "a\tb"
// counts as one word.
std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++n;
    }
  }
  return n;
}

// The first roster name found at or below `tile`, within the tile search's bounds.
std::optional<std::string> first_roster_name_below(const ax::ElementPtr& tile, const AppRule& rule) {
  // Breadth-first, so a name nearer the tile wins over a deeper one.
  std::deque<ax::ElementPtr> queue{tile};
  for (int taken = 0; taken < kTileSearchEntries && !queue.empty(); ++taken) {
    ax::ElementPtr e = std::move(queue.front());
    queue.pop_front();
    auto node = read(*e, false);
    if (!node) continue;
    auto names = roster_names(node->strings, rule);
    // Only the first name of the first element that has any is returned.
    if (!names.empty()) return names.front();
    for (std::size_t i = 0; i < node->children.size() && i < kTileSearchChildren; ++i) queue.push_back(node->children[i]);
  }
  return std::nullopt;
}

}  // namespace

// Concatenates the lists in order and sums the counts, so merging the walks of several windows
// keeps each window's order.
void Seen::add(const Seen& other) {
  append(names, other.names);
  append(views, other.views);
  append(roster, other.roster);
  append(hot, other.hot);
  share = share || other.share;
  limit_hit = limit_hit || other.limit_hit;
  nodes += other.nodes;
  for (const auto& [role, count] : other.roles) roles[role] += count;
}

void WebSwitches::ask(MeetingSource& source, std::int32_t pid) {
  std::lock_guard lock(mutex_);
  // A pid already asked is left alone, so its recorded value stays the one seen before the first
  // change.
  if (previous_.contains(pid)) return;
  // An unreadable switch counts as off, so put_back will later turn it off.
  bool previous = source.web_content_switch(pid).value_or(false);
  source.set_manual_accessibility(pid);
  source.set_web_content_switch(pid, true);
  previous_[pid] = previous;
}

bool WebSwitches::asked(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  return previous_.contains(pid);
}

void WebSwitches::put_back(MeetingSource& source) {
  std::lock_guard lock(mutex_);
  // Switches that were already on before are left as they are now.
  for (const auto& [pid, previous] : previous_) {
    if (!previous) source.set_web_content_switch(pid, false);
  }
}

// Apps with no identity are never claimed. Each other app goes to the first rule, in rules order,
// that has any bundle pattern matching it.
std::vector<ClaimedApp> call_apps(MeetingSource& source, const Rules& rules) {
  std::vector<ClaimedApp> out;
  for (auto& app : source.running_apps()) {
    if (app.bundle.empty()) continue;
    const AppRule* claimed = nullptr;
    for (const auto& rule : rules.apps) {
      for (const auto& re : rule.bundles) {
        if (re.matches(app.bundle)) {
          claimed = &rule;
          break;
        }
      }
      if (claimed) break;
    }
    if (claimed) out.push_back(ClaimedApp{std::move(app), claimed});
  }
  return out;
}

// An app that does not answer gives no windows. Null windows are dropped, and so are windows whose
// title (empty when unreadable) fails the rule's window pattern, if it has one.
std::vector<Window> windows(MeetingSource& source, const ClaimedApp& claimed) {
  std::vector<Window> out;
  auto list = source.windows_of(claimed.app.pid);
  if (!list) return out;
  for (auto& w : *list) {
    if (!w) continue;
    std::string title = w->text("AXTitle").value_or("");
    if (claimed.rule->window && !claimed.rule->window->matches(title)) continue;
    out.push_back(Window{std::move(w), std::move(title)});
  }
  return out;
}

std::optional<Node> read(ax::Element& e, bool classes) {
  // An element whose role cannot be read is gone or does not answer.
  auto role = e.text("AXRole");
  if (!role) return std::nullopt;
  Node node;
  node.role = std::move(*role);
  // An empty title or description is not kept.
  if (auto t = e.text("AXTitle"); t && !t->empty()) node.strings.push_back(std::move(*t));
  if (auto d = e.text("AXDescription"); d && !d->empty()) node.strings.push_back(std::move(*d));
  if (node.role == "AXStaticText") {
    // A label's accessible name is usually its text already: read it once.
    auto v = e.value();
    // The value is kept only when it is a non-empty string, short enough to match and different
    // from the first string kept. Example: a label whose title and value are both "Alice" yields a
    // single string.
    if (auto* s = v ? std::get_if<std::string>(&*v) : nullptr;
        s && !s->empty() && short_enough(*s) && (node.strings.empty() || node.strings.front() != *s)) {
      node.strings.push_back(std::move(*s));
    }
  }
  if (auto kids = e.children()) node.children = std::move(*kids);
  // Class lists are only read when asked for, which walk does only for rules with a speaking
  // class.
  if (!classes) return node;
  if (auto cls = e.text("AXDOMClassList")) node.classes = class_list(*cls);
  return node;
}

// Takes the first group, trims blanks, and keeps it only when it has 2 to 60 characters and at
// most 5 words and starts with a letter. Example: the group " Bo " trims to "Bo", which has 2
// characters and is accepted.
std::optional<std::string> capture(const Regex& re, std::string_view s) {
  auto found = re.search(s);
  if (!found.group1) return std::nullopt;
  std::string_view name = text::trim(*found.group1, text::kBlanks);
  // Fewer than 2 bytes surely means fewer than 2 characters, so this check needs no character
  // count.
  if (name.size() < kMinNameChars) return std::nullopt;
  std::size_t n = unicode::characters(name);
  if (n < kMinNameChars || n > kMaxNameChars) return std::nullopt;
  if (word_count(name) > kMaxNameWords) return std::nullopt;
  if (!unicode::starts_with_letter(name)) return std::nullopt;
  return std::string(name);
}

// A string containing " | " is never skipped, whatever skip_region would match.
bool skipped(const Rules& rules, std::string_view s) {
  if (!rules.skip_region || s.find(" | ") != std::string_view::npos) return false;
  return rules.skip_region->matches(s);
}

// Every pattern is tried on every string short enough to match, so one string may yield several
// names, ordered by string and then by pattern.
std::vector<std::string> roster_names(const std::vector<std::string>& strings, const AppRule& rule) {
  std::vector<std::string> out;
  if (rule.roster.empty()) return out;
  for (const auto& s : strings) {
    if (!short_enough(s)) continue;
    for (const auto& p : rule.roster) {
      if (auto name = capture(p.re, s)) out.push_back(std::move(*name));
    }
  }
  return out;
}

// Keeps the first spelling of each name, comparing canonical lower-case forms, so "ALICE" after
// "Alice" is dropped.
std::vector<std::string> uniq(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys;
  for (const auto& s : list) {
    if (keys.insert(unicode::lower(unicode::canonical(s))).second) out.push_back(s);
  }
  return out;
}

void walk(const Rules& rules, const std::vector<ax::ElementPtr>& roots, const AppRule& rule, std::int64_t budget,
          Seen& seen, bool histogram) {
  struct Entry {
    ax::ElementPtr element, parent;
    std::optional<std::string> name;
  };
  struct Tile {
    ax::ElementPtr parent;
    std::optional<std::string> name;
  };
  // Each entry carries its parent and the roster name inherited from its ancestors.
  std::deque<Entry> queue;
  for (const auto& r : roots) queue.push_back(Entry{r, nullptr, std::nullopt});
  std::vector<Tile> tiles;

  while (!queue.empty()) {
    // seen.nodes is not reset here, so the budget covers every walk that shares this Seen.
    if (seen.nodes >= budget) {
      seen.limit_hit = true;
      break;
    }
    Entry entry = std::move(queue.front());
    queue.pop_front();
    if (!entry.element) continue;
    auto node = read(*entry.element, rule.speaking_class.has_value());
    if (!node) continue;
    // Only elements that answer their role count against the budget.
    ++seen.nodes;
    if (histogram) ++seen.roles[node->role];
    // A skipped role drops the element together with its whole subtree, since its children are
    // never queued.
    if (rules.skip_roles.contains(node->role)) continue;
    // Containers are never removed for a skip_region string, so their children are still walked.
    if (!is_container_role(node->role)) {
      bool removed = false;
      for (const auto& s : node->strings) removed = removed || skipped(rules, s);
      if (removed) continue;
    }

    // The name is inherited from the parent entry unless this node has roster names; then their
    // first replaces it and passes down to the children.
    std::optional<std::string> name = entry.name;
    bool found = false;
    for (const auto& s : node->strings) {
      if (!short_enough(s)) continue;
      for (const auto& p : rule.speaking) {
        if (auto n = capture(p.re, s)) {
          seen.names.push_back(std::move(*n));
          if (p.view) seen.views.push_back(*p.view);
          found = true;
        }
      }
      for (const auto& re : rule.share) {
        if (re.matches(s)) {
          seen.share = true;
          break;
        }
      }
    }
    auto roster = roster_names(node->strings, rule);
    if (!roster.empty()) {
      name = roster.front();
      append(seen.roster, roster);
      found = true;
    }

    // The element worth revisiting is the parent of the match, or the element itself when it is a
    // root.
    const ax::ElementPtr& tile_root = entry.parent ? entry.parent : entry.element;
    bool speaking_tile = false;
    if (rule.speaking_class) {
      for (const auto& c : node->classes) {
        if (rule.speaking_class->matches(c)) {
          speaking_tile = true;
          break;
        }
      }
    }
    if (speaking_tile) {
      // Speaking tiles are resolved after the walk, once the budget has been spent.
      tiles.push_back(Tile{entry.parent, name});
      seen.hot.push_back(tile_root);
    } else if (found) {
      seen.hot.push_back(tile_root);
    }
    // Only as many children are queued as the budget can still read: an
    // element may list thousands, and a tree may be endless.
    for (auto& child : node->children) {
      // Counting queued entries as if already read keeps the total under the budget. Example:
      // budget 100, with 90 read and 8 queued: two more children are queued, and then limit_hit is
      // set.
      if (seen.nodes + static_cast<std::int64_t>(queue.size()) >= budget) {
        seen.limit_hit = true;
        break;
      }
      queue.push_back(Entry{std::move(child), entry.element, name});
    }
  }

  // A tile with no inherited or own roster name searches its parent's subtree; a tile at a root
  // has no parent and gets no name. Each name found is recorded with the gallery view.
  for (const auto& tile : tiles) {
    std::optional<std::string> name = tile.name;
    if (!name && tile.parent) name = first_roster_name_below(tile.parent, rule);
    if (name) {
      seen.names.push_back(std::move(*name));
      seen.views.push_back("gallery");
    }
  }
}

}  // namespace pelorin::speakers
