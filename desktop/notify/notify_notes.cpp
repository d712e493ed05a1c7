#include "desktop/notify/notify_notes.h"

#include <set>

namespace pelorin::desktop {
namespace {

void append_escaped(std::string& out, const std::string& text) {
  for (char c : text) {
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
  auto [set, inserted] = sets_.try_emplace(actions);
  if (inserted) set->second.identifier = category_identifier(actions);
  if (added) *added = inserted;
  ++set->second.users;
  // Counted before the old set is let go: a note that keeps its set never drops it.
  auto [note, first] = set_of_note_.try_emplace(note_id, set);
  if (!first) {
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
  if (--set->second.users == 0) sets_.erase(set);
}

std::size_t CategoryRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

PollPlan PostedNotes::apply(const NotifyPollReply& reply) {
  PollPlan plan;
  std::set<std::string, std::less<>> listed;
  for (const auto& note : reply.notes) {
    listed.insert(note.id);
    auto it = posted_.find(note.id);
    if (it != posted_.end() && it->second == note.at_text) continue;
    plan.post.push_back(note);
    posted_[note.id] = note.at_text;
  }
  for (auto it = posted_.begin(); it != posted_.end();) {
    if (listed.contains(it->first)) {
      ++it;
    } else {
      plan.remove.push_back(it->first);
      it = posted_.erase(it);
    }
  }
  return plan;
}

std::optional<bool> PostedNotes::fast_if_quiet_repeat(const std::string& body) const {
  if (!quiet_body_ || *quiet_body_ != body) return std::nullopt;
  return quiet_fast_;
}

void PostedNotes::remember_quiet(std::string body, bool fast) {
  quiet_body_ = std::move(body);
  quiet_fast_ = fast;
}

void PostedNotes::forget_quiet() { quiet_body_.reset(); }

std::chrono::milliseconds next_poll_delay(const std::optional<NotifyPollReply>& reply) {
  return reply && reply->fast ? kFastPollInterval : kPollInterval;
}

std::string notify_poll_path(const std::string& status, const std::string& style, const std::string& mic) {
  return "/api/notify/native?status=" + status + "&style=" + style + "&mic=" + mic;
}

std::chrono::milliseconds run_poll_cycle(NotifyPollHost& host, PostedNotes& posted) {
  host.refresh_settings();
  std::string status = host.authorization_word();
  std::string style = host.alert_style_word();
  std::string mic = host.microphone_word();
  auto body = host.get(notify_poll_path(status, style, mic));
  if (!body) return next_poll_delay(std::nullopt);
  if (auto fast = posted.fast_if_quiet_repeat(*body)) return *fast ? kFastPollInterval : kPollInterval;
  auto parsed = json::parse(*body);
  if (!parsed) return next_poll_delay(std::nullopt);
  NotifyPollReply reply = parse_poll_reply(*parsed);
  for (const auto& name : reply.ask) host.ask(name);
  PollPlan plan = posted.apply(reply);
  for (const auto& note : plan.post) host.post(note);
  if (!plan.remove.empty()) host.remove(plan.remove);
  if (reply.ask.empty() && plan.post.empty() && plan.remove.empty()) {
    posted.remember_quiet(std::move(*body), reply.fast);
  } else {
    posted.forget_quiet();
  }
  return next_poll_delay(reply);
}

}  // namespace pelorin::desktop
