// Which notification of the notification service shows which note, and how
// the service's signals become answers. The service numbers its
// notifications; answers name the note.
//
// Thread contract: every member locks; the poller records and forgets, the
// bus thread turns signals into answers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/notify/notify_answer.h"

namespace pelorin::desktop {

// The action key sent for a click on the notification's body.
inline constexpr std::string_view kDefaultActionKey = "default";
// Button keys are the button id behind this prefix, so that no button id can
// pass for a click on the body.
inline constexpr std::string_view kButtonKeyPrefix = "action:";

// Reasons of NotificationClosed.
inline constexpr std::uint32_t kClosedExpired = 1, kClosedDismissed = 2, kClosedByCall = 3;

class DeliveredNotes {
 public:
  // The service's number for the note now shown, if any (for replaces_id).
  std::optional<std::uint32_t> service_id(const std::string& note_id) const;
  // The note is shown (again) as `service_id` with these action keys (the
  // button keys and the body's "default", as sent); it may be answered once more.
  void record(const std::string& note_id, std::uint32_t service_id, std::vector<std::string> offered_keys);
  // Forgets the note and gives its number, for our own removal.
  std::optional<std::uint32_t> forget(const std::string& note_id);

  // ActionInvoked: "default" is "open", a button key its id. Only a key that
  // was offered for that notification counts (whoever owns the service's name
  // could send any), and only the first answer; later signals give nothing.
  std::optional<NotifyAnswer> on_action(std::uint32_t service_id, std::string_view key);
  // NotificationClosed: only a dismissal by the user (reason 2) of a notification
  // not yet answered is an answer; expiry, our own removal and the close that
  // follows a button press are not.
  std::optional<NotifyAnswer> on_closed(std::uint32_t service_id, std::uint32_t reason);

 private:
  struct Shown {
    std::string note_id;
    std::vector<std::string> offered_keys;
    bool answered = false;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Shown> by_service_;
  std::map<std::string, std::uint32_t, std::less<>> by_note_;
};

}  // namespace pelorin::desktop
