#include "desktop/notify/permissions.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "desktop/notify/ask_pacing.h"
#include "desktop/shell_flags.h"
#include "platform/audio/sound_server_probe.h"

namespace pelorin::desktop {
namespace {

// A sound server that could not be reached is asked again after this long at
// the earliest: each attempt builds a whole client (its configuration files
// and a 64 MiB shared-memory pool) only to be refused, and the notification
// poller asks every 2 s, on machines without a sound server for ever.
constexpr std::chrono::seconds kPulseRetryAfter{10};

// The platform's probe, paced: a lost or refused connection is tried afresh
// once kPulseRetryAfter has passed.
class PacedSoundServerProbe {
 public:
  bool reachable() {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (!probe_.connected() && !pacing_.take_turn(now)) return false;
    if (probe_.reachable()) {
      pacing_.release();
      return true;
    }
    // A kept connection that was lost is paced from now on as well.
    (void)pacing_.take_turn(now);
    return false;
  }

 private:
  std::mutex mutex_;
  audio::SoundServerProbe probe_;
  AskPacing pacing_{kPulseRetryAfter};
};

}  // namespace

std::string authorization_word(std::uint8_t auth) {
  switch (auth) {
    case kAuthUndetermined: return "undetermined";
    case kAuthDenied: return "denied";
    case kAuthGranted: return "granted";
    case kAuthProvisional: return "provisional";
    default: return "unknown";
  }
}

std::string alert_style_word(std::uint8_t style) {
  switch (style) {
    case kStyleNone: return "none";
    case kStyleBanner: return "banner";
    case kStyleAlert: return "alert";
    default: return "unknown";
  }
}

std::string microphone_word(std::optional<int> status) {
  if (!status) return "unknown";
  switch (*status) {
    case kMicUndetermined: return "undetermined";
    case kMicRestricted:
    case kMicDenied: return "denied";
    case kMicAuthorized: return "granted";
    default: return "unknown";
  }
}

NotificationSettings settings_for_service(bool service_answers) {
  if (service_answers) return {kAuthGranted, kStyleBanner};
  return {kAuthDenied, kStyleNone};
}

void store_notification_settings(NotificationSettings settings) {
  shell_flags().notification_auth = settings.authorization;
  shell_flags().notification_style = settings.alert_style;
}

std::string authorization_word() { return authorization_word(shell_flags().notification_auth.load()); }
std::string alert_style_word() { return alert_style_word(shell_flags().notification_style.load()); }

std::optional<int> microphone_status() {
  // Never destroyed: the poller may be probing while the process exits.
  static auto* probe = new PacedSoundServerProbe;
  if (probe->reachable()) return kMicAuthorized;
  return std::nullopt;
}

std::string microphone_word() { return microphone_word(microphone_status()); }

}  // namespace pelorin::desktop
