// The server's list of notes: parsing the reply of GET /api/notify/native and
// the button sets (categories) the notes are shown with. Pure logic: the
// poller (notify_poller.h) feeds it replies.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pelorin::desktop {

// One button: the id reported when it is chosen, and its title.
struct NoteAction {
  std::string id;
  std::string label;
  auto operator<=>(const NoteAction&) const = default;
};

struct NativeNote {
  std::string id;
  std::string at_text;  // compact JSON of "at", empty when absent: only equality matters
  std::string title;
  std::string subtitle;
  std::string body;
  bool sound = false;
  std::vector<NoteAction> actions;
};

struct NotifyPollReply {
  bool fast = false;
  std::vector<std::string> ask;   // permission names, in order, repeats kept
  std::vector<NativeNote> notes;  // the valid notes, in order, repeated ids kept
};

// An object with a string "id" and a string "label"; anything else is dropped.
std::optional<NoteAction> parse_note_action(const json::Json& element);

// Wrongly typed members take their defaults; a reply that is not an object, or
// has no "notes" array, lists no notes.
NotifyPollReply parse_poll_reply(const json::Json& reply);

// "pelorin." followed by each button as id ":" label, joined with "|". A ':',
// '|' or '\' inside an id or label is written with a '\' before it, so two
// different button sets never get the same identifier.
std::string category_identifier(const std::vector<NoteAction>& actions);

// A button set as the shell registers it: its identifier and its buttons.
struct NoteCategory {
  std::string identifier;
  std::vector<NoteAction> actions;
};

// The button sets of the notes now shown, keyed by the buttons themselves,
// each with the notes that use it. A set no note uses any more is dropped, so
// the table holds no more sets than there are notes. Safe to use from any thread.
class CategoryRegistry {
 public:
  // The category for `actions`, now used by note `note_id` in place of the set
  // it used before; `added` tells whether this call registered the set.
  NoteCategory use(const std::string& note_id, const std::vector<NoteAction>& actions, bool* added = nullptr);
  // The note is no longer shown: its set goes when no other note uses it.
  void release(const std::string& note_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string identifier;
    std::size_t users = 0;
  };
  using Sets = std::map<std::vector<NoteAction>, Entry>;
  void drop_user(Sets::iterator set);

  mutable std::mutex mutex_;
  Sets sets_;
  std::map<std::string, Sets::iterator, std::less<>> set_of_note_;
};

}  // namespace pelorin::desktop
