#include "desktop/notify/permissions.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "desktop/notify/ask_pacing.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {
namespace {

constexpr std::chrono::milliseconds kPulseConnectLimit{1000};
// A sound server that could not be reached is asked again after this long at
// the earliest: each attempt builds a whole client (its configuration files
// and a 64 MiB shared-memory pool) only to be refused, and the notification
// poller asks every 2 s, on machines without a sound server for ever.
constexpr std::chrono::seconds kPulseRetryAfter{10};

// One connection to the sound server, kept while it lasts; a lost or refused
// connection is tried afresh once kPulseRetryAfter has passed.
class PulseProbe {
 public:
  bool reachable() {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (!context_ && !pacing_.take_turn(now)) return false;
    if (try_reachable()) {
      pacing_.release();
      return true;
    }
    // A kept connection that was lost is paced from now on as well.
    (void)pacing_.take_turn(now);
    return false;
  }

 private:
  bool try_reachable() {
    if (!loop_) loop_ = pa_mainloop_new();
    if (!loop_) return false;
    if (context_) {
      while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
      }
      if (pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
      drop();
    }
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Pelorin");
    if (!context_) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop();
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kPulseConnectLimit;
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        break;
      }
    }
    drop();
    return false;
  }

  void drop() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  std::mutex mutex_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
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

std::uint8_t authorization_for_service(bool service_answers) { return service_answers ? kAuthGranted : kAuthDenied; }
std::uint8_t alert_style_for_service(bool service_answers) { return service_answers ? kStyleBanner : kStyleNone; }

std::string authorization_word() { return authorization_word(shell_flags().notification_auth.load()); }
std::string alert_style_word() { return alert_style_word(shell_flags().notification_style.load()); }

std::optional<int> microphone_status() {
  static PulseProbe probe;
  if (probe.reachable()) return kMicAuthorized;
  return std::nullopt;
}

std::string microphone_word() { return microphone_word(microphone_status()); }

}  // namespace pelorin::desktop
