// Notification and microphone permissions in words for the server, and asking
// for them. Linux has no per-application permission for either, so the bytes
// are taken from what the system really offers: a notification service that
// answers on the session bus can show notifications (as banners); a reachable
// sound server lets the microphone be used.
//
// Threads: the words are read by the poller and the self-test; the settings
// bytes are atomic, written where their owner applies the service's settings
// (the shell: on the main thread); the microphone status may be asked from any
// thread (its probe locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::desktop {

// Stored settings bytes: status + 1 (0 = no reply yet).
inline constexpr std::uint8_t kAuthUndetermined = 1, kAuthDenied = 2, kAuthGranted = 3, kAuthProvisional = 4;
inline constexpr std::uint8_t kStyleNone = 1, kStyleBanner = 2, kStyleAlert = 3;
// Microphone authorization values.
inline constexpr int kMicUndetermined = 0, kMicRestricted = 1, kMicDenied = 2, kMicAuthorized = 3;

std::string authorization_word(std::uint8_t auth);   // "undetermined" "denied" "granted" "provisional" "unknown"
std::string alert_style_word(std::uint8_t style);    // "none" "banner" "alert" "unknown"
std::string microphone_word(std::optional<int> status);  // "undetermined" "denied" "granted" "unknown"

// The notification service's settings, as the bytes above.
struct NotificationSettings {
  std::uint8_t authorization = 0;
  std::uint8_t alert_style = 0;
  bool operator==(const NotificationSettings&) const = default;
};

// The settings for a notification service that answered (or not).
NotificationSettings settings_for_service(bool service_answers);

// Writes the process-wide settings bytes (atomic) that the words below read.
// Start-up hands it to the notification service, which calls it on the thread
// that learnt the settings.
void store_notification_settings(NotificationSettings settings);

// The words from the process-wide settings bytes.
std::string authorization_word();
std::string alert_style_word();

// The microphone authorization: authorized when the sound server is reachable,
// none when it is not (no sound system to ask). Read afresh on every call over
// one kept connection; never starts a sound server.
std::optional<int> microphone_status();
std::string microphone_word();

}  // namespace pelorin::desktop
