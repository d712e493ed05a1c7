// The system's notification service as the shell uses it: the freedesktop
// notification service (org.freedesktop.Notifications) on the session bus,
// reached through GDBus.
//
// Thread contract: post, remove and refresh_settings may be called from any
// thread (the poller, the self-test). The service's signals are received on a
// bus thread of this object's own, which runs its own GLib main context and
// hands each answer to the answer sink there. The settings go to the settings
// sink: from the bus thread when an answer or the bus tells them, from the
// caller of refresh_settings when they are known at once. The service writes
// no state of the shell's; its owner decides where the settings are kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/notify/notify_answer.h"
#include "desktop/notify/notify_notes.h"
#include "desktop/notify/permissions.h"

namespace pelorin::desktop {

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Shows the note with the category's buttons, replacing the note's earlier
  // notification if one is still shown. The service's answer is not awaited
  // beyond the call itself; a refusal is not reported.
  virtual void post(const NativeNote& note, const NoteCategory& category) = 0;
  // Closes the notifications of these notes.
  virtual void remove(const std::vector<std::string>& note_ids) = 0;
  // Asks the service whether it answers; the verdict reaches the settings sink
  // (no service: denied, style none).
  virtual void refresh_settings() = 0;
};

using AnswerSink = std::function<void(NotifyAnswer)>;
using SettingsSink = std::function<void(NotificationSettings)>;

// The freedesktop service of this session, connected on first use. The sinks
// are set once, by that first call; they live as long as the process.
NotificationService& freedesktop_notifications(AnswerSink answers, SettingsSink settings);

}  // namespace pelorin::desktop
