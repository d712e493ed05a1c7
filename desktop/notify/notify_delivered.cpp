/*
 * Keeps two maps in step under one mutex: note id to the number the notification service gave it,
 * and that number to the shown note with its offered action keys and an answered flag. record and
 * forget follow the posting and removal of notes. on_action and on_closed turn the service's
 * signals into at most one NotifyAnswer per showing, and a close erases both entries.
 */
#include "desktop/notify/notify_delivered.h"

#include <algorithm>

namespace pelorin::desktop {

std::optional<std::uint32_t> DeliveredNotes::service_id(const std::string& note_id) const {
  std::lock_guard lock(mutex_);
  auto it = by_note_.find(note_id);
  if (it == by_note_.end()) return std::nullopt;
  return it->second;
}

void DeliveredNotes::record(const std::string& note_id, std::uint32_t service_id,
                            std::vector<std::string> offered_keys) {
  std::lock_guard lock(mutex_);
  // A note shown again under a new number drops its old number's entry, so late signals for the
  // old notification find nothing.
  if (auto old = by_note_.find(note_id); old != by_note_.end() && old->second != service_id) {
    by_service_.erase(old->second);
  }
  by_note_[note_id] = service_id;
  by_service_[service_id] = Shown{note_id, std::move(offered_keys), false};
}

std::optional<std::uint32_t> DeliveredNotes::forget(const std::string& note_id) {
  std::lock_guard lock(mutex_);
  auto it = by_note_.find(note_id);
  if (it == by_note_.end()) return std::nullopt;
  std::uint32_t id = it->second;
  by_service_.erase(id);
  by_note_.erase(it);
  return id;
}

std::optional<NotifyAnswer> DeliveredNotes::on_action(std::uint32_t service_id, std::string_view key) {
  // The key is mapped before locking: "default" becomes "open" and "action:snooze" becomes
  // "snooze". Any other key yields nothing without touching the maps.
  std::string action;
  if (key == kDefaultActionKey) {
    action = "open";
  } else if (key.starts_with(kButtonKeyPrefix)) {
    action = std::string(key.substr(kButtonKeyPrefix.size()));
  } else {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto it = by_service_.find(service_id);
  if (it == by_service_.end() || it->second.answered) return std::nullopt;
  const auto& offered = it->second.offered_keys;
  if (std::find(offered.begin(), offered.end(), key) == offered.end()) return std::nullopt;
  it->second.answered = true;
  return NotifyAnswer{it->second.note_id, std::move(action)};
}

std::optional<NotifyAnswer> DeliveredNotes::on_closed(std::uint32_t service_id, std::uint32_t reason) {
  std::lock_guard lock(mutex_);
  auto it = by_service_.find(service_id);
  if (it == by_service_.end()) return std::nullopt;
  std::optional<NotifyAnswer> answer;
  if (reason == kClosedDismissed && !it->second.answered) answer = NotifyAnswer{it->second.note_id, "dismiss"};
  // by_note_ is erased first because its key is read from the entry that the next line erases.
  by_note_.erase(it->second.note_id);
  by_service_.erase(it);
  return answer;
}

}  // namespace pelorin::desktop
