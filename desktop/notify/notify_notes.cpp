/*
 * Parses the poller's reply into notes and buttons, dropping malformed entries instead of failing.
 * It also keeps a counted table of button sets. A set's identifier is the escaped join of its
 * buttons, computed once when the set is first used. Each note points at its set through a stored
 * map iterator, which std::map keeps valid while other sets come and go. A set is erased when its
 * last note moves to another set or is released, and every registry member takes the one mutex.
 */
#include "desktop/notify/notify_notes.h"

namespace pelorin::desktop {
namespace {

void append_escaped(std::string& out, const std::string& text) {
  for (char c : text) {
    // Example: id "a:b" with label "c" becomes "a\:b:c", while id "a" with label "b:c" becomes
    // "a:b\:c", so the separators stay unambiguous.
    if (c == ':' || c == '|' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
}

std::string string_or_empty(const json::Json& obj, std::string_view key) {
  return json::get_string(obj, key).value_or("");
}

std::optional<NativeNote> parse_note(const json::Json& element) {
  auto id = json::get_string(element, "id");
  if (!id) return std::nullopt;
  NativeNote note;
  note.id = std::move(*id);
  // Any JSON value of "at" is kept as its compact text, so the number 1 gives "1" and a string
  // keeps its quotes; the poller only compares this text.
  if (const auto* at = json::member(element, "at")) note.at_text = json::dump(*at);
  note.title = string_or_empty(element, "title");
  note.subtitle = string_or_empty(element, "subtitle");
  note.body = string_or_empty(element, "body");
  note.sound = json::get_bool(element, "sound").value_or(false);
  if (const auto* actions = json::member(element, "actions"); actions && actions->is_array()) {
    for (const auto& a : *actions) {
      if (auto action = parse_note_action(a)) note.actions.push_back(std::move(*action));
    }
  }
  return note;
}

}  // namespace

std::optional<NoteAction> parse_note_action(const json::Json& element) {
  auto id = json::get_string(element, "id");
  auto label = json::get_string(element, "label");
  if (!id || !label) return std::nullopt;
  return NoteAction{std::move(*id), std::move(*label)};
}

NotifyPollReply parse_poll_reply(const json::Json& reply) {
  NotifyPollReply out;
  out.fast = json::get_bool(reply, "fast").value_or(false);
  if (const auto* ask = json::member(reply, "ask"); ask && ask->is_array()) {
    for (const auto& name : *ask) {
      if (name.is_string()) out.ask.push_back(name.get<std::string>());
    }
  }
  if (const auto* notes = json::member(reply, "notes"); notes && notes->is_array()) {
    for (const auto& element : *notes) {
      if (auto note = parse_note(element)) out.notes.push_back(std::move(*note));
    }
  }
  return out;
}

std::string category_identifier(const std::vector<NoteAction>& actions) {
  std::string out = "pelorin.";
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i) out.push_back('|');
    append_escaped(out, actions[i].id);
    out.push_back(':');
    append_escaped(out, actions[i].label);
  }
  return out;
}

NoteCategory CategoryRegistry::use(const std::string& note_id, const std::vector<NoteAction>& actions, bool* added) {
  std::lock_guard lock(mutex_);
  // try_emplace inserts an empty Entry only for a button set not seen before, and only then is its
  // identifier built.
  auto [set, inserted] = sets_.try_emplace(actions);
  if (inserted) set->second.identifier = category_identifier(actions);
  if (added) *added = inserted;
  ++set->second.users;
  // Counted before the old set is let go: a note that keeps its set never drops it.
  auto [note, first] = set_of_note_.try_emplace(note_id, set);
  if (!first) {
    // Example: a note posted again with its own set takes the count from 1 to 2 here and back to
    // 1, never reaching 0 and erasing the set it is about to point at.
    drop_user(note->second);
    note->second = set;
  }
  return {set->second.identifier, set->first};
}

void CategoryRegistry::release(const std::string& note_id) {
  std::lock_guard lock(mutex_);
  auto note = set_of_note_.find(note_id);
  if (note == set_of_note_.end()) return;
  drop_user(note->second);
  set_of_note_.erase(note);
}

void CategoryRegistry::drop_user(Sets::iterator set) {
  // Callers already hold the mutex. A count reaches zero only when its last note moves to another
  // set or is released, so no entry of set_of_note_ still points at the set when it is erased.
  if (--set->second.users == 0) sets_.erase(set);
}

std::size_t CategoryRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

}  // namespace pelorin::desktop
