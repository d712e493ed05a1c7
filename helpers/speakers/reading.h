// Reading meeting windows: which running applications the rules claim, their
// windows, one element's role, texts, children and web classes, the name rule
// for participants, and the breadth-first walk of a window within an element
// budget that collects what it sees into a Seen record.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/speakers/meeting_source.h"
#include "helpers/speakers/rules.h"

namespace pelorin::speakers {

struct Node {
  std::string role;                    // empty when unreadable
  std::vector<std::string> strings;    // title, description, static text's value
  std::vector<ax::ElementPtr> children;
  std::vector<std::string> classes;    // at most 12, each at most 80 characters
};

struct Seen {
  std::vector<std::string> names;   // speaker names in the order found
  std::vector<std::string> views;   // layout words in the order found
  std::vector<std::string> roster;  // participant names, duplicates included
  bool share = false;
  std::int64_t nodes = 0;           // elements read and counted
  bool limit_hit = false;           // a walk stopped with elements queued
  std::vector<ax::ElementPtr> hot;  // elements worth re-walking
  std::map<std::string, std::int64_t> roles;  // only when a histogram is asked for

  // Appends `other`'s lists, adds its counts and combines its flags.
  void add(const Seen& other);
};

struct ClaimedApp {
  RunningApp app;
  const AppRule* rule;
};

struct Window {
  ax::ElementPtr element;
  std::string title;
};

// Strings longer than this many characters are never matched.
inline constexpr std::size_t kMaxMatchedChars = 200;

// The web-content switches this process turned on, put back at the end. The
// loop asks and a SIGTERM thread may put back: one lock orders them.
class WebSwitches {
 public:
  // Turns the application's switches on once, remembering the previous state.
  void ask(MeetingSource& source, std::int32_t pid);
  bool asked(std::int32_t pid) const;
  // Turns off every switch that was off before it was asked for.
  void put_back(MeetingSource& source);

 private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, bool> previous_;
};

// Running applications paired with the first rule whose bundle expression matches.
std::vector<ClaimedApp> call_apps(MeetingSource& source, const Rules& rules);

// The application's windows whose title the rule's window filter accepts.
std::vector<Window> windows(MeetingSource& source, const ClaimedApp& claimed);

// One element's role, strings and children; its web class list too when
// `classes` (only a rule with a speaking class looks at it during a walk).
std::optional<Node> read(ax::Element& e, bool classes = true);

// The participant name that `re` captures in `s` (group 1, blanks trimmed,
// 2 to 60 characters, at most 5 words, starting with a letter), or none.
std::optional<std::string> capture(const Regex& re, std::string_view s);

// Whether the skip expression removes an element with text `s`.
bool skipped(const Rules& rules, std::string_view s);

// Names the rule's roster patterns capture in `strings` (each of at most 200 characters).
std::vector<std::string> roster_names(const std::vector<std::string>& strings, const AppRule& rule);

// `list` without later repeats, compared lower-cased and canonically.
std::vector<std::string> uniq(const std::vector<std::string>& list);

// Breadth-first walk from `roots` counting at most `budget` elements into `seen`.
void walk(const Rules& rules, const std::vector<ax::ElementPtr>& roots, const AppRule& rule, std::int64_t budget,
          Seen& seen, bool histogram = false);

}  // namespace pelorin::speakers
