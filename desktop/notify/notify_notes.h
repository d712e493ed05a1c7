// The server's list of notes and what the poller makes of it: parsing the
// reply of GET /api/notify/native, the button sets (categories), the diff
// against what is already shown, and the poll interval. Pure logic: the poller
// thread (notify.cpp) feeds it replies and carries out its plans.
#pragma once

#include <chrono>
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

// What one poll cycle must do with the notification service.
struct PollPlan {
  std::vector<NativeNote> post;     // new or changed notes, in reply order
  std::vector<std::string> remove;  // ids of shown notes that left the list
};

// The poller's record of posted notes: note id -> at-text. A note is posted
// again only when its at-text changes; ids that leave the list are removed
// once and forgotten, so a returning note is posted again.
class PostedNotes {
 public:
  PollPlan apply(const NotifyPollReply& reply);
  std::size_t size() const { return posted_.size(); }

  // A reply body that changed nothing and asked for nothing leaves the record
  // as it was, so the same bytes again would do nothing again: the poller
  // keeps the last such body and its "fast" flag and skips parsing a repeat.
  std::optional<bool> fast_if_quiet_repeat(const std::string& body) const;
  void remember_quiet(std::string body, bool fast);
  void forget_quiet();

 private:
  std::map<std::string, std::string> posted_;
  std::optional<std::string> quiet_body_;
  bool quiet_fast_ = false;
};

inline constexpr std::chrono::milliseconds kPollInterval{2000};
inline constexpr std::chrono::milliseconds kFastPollInterval{500};

// The wait before the next request: 500 ms after a reply that asked for fast
// polling, 2000 ms otherwise (also after any failure).
std::chrono::milliseconds next_poll_delay(const std::optional<NotifyPollReply>& reply);

// The request path with the three permission words (plain lower-case ASCII).
std::string notify_poll_path(const std::string& status, const std::string& style, const std::string& mic);

// What one poll cycle needs of the world; the real one (notify.cpp) uses the
// server, the notification service and the permission words, tests script it.
class NotifyPollHost {
 public:
  virtual ~NotifyPollHost() = default;
  // Asks for fresh settings; the answer shows in a later cycle's words.
  virtual void refresh_settings() = 0;
  virtual std::string authorization_word() = 0;
  virtual std::string alert_style_word() = 0;
  virtual std::string microphone_word() = 0;
  // GET `path` with the window ticket; the body of a 2xx reply, or none.
  virtual std::optional<std::string> get(const std::string& path) = 0;
  // Queues a permission request on the main thread.
  virtual void ask(const std::string& name) = 0;
  virtual void post(const NativeNote& note) = 0;
  virtual void remove(const std::vector<std::string>& note_ids) = 0;
};

// One cycle: report the words, read the list, ask, post, remove. Returns the
// wait before the next cycle. A failed request or a body that is not JSON
// changes nothing.
std::chrono::milliseconds run_poll_cycle(NotifyPollHost& host, PostedNotes& posted);

}  // namespace pelorin::desktop
