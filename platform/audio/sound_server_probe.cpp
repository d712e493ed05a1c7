/*
 * Keeps one libpulse main loop and at most one context across calls: a kept context is checked by
 * reading its state, and otherwise a fresh one connects without autospawn while the loop is driven
 * by hand until it is ready, has failed or is out of time. drop() releases the context and clears
 * context_ for the next call.
 */
#include "platform/audio/sound_server_probe.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

namespace pelorin::audio {

SoundServerProbe::~SoundServerProbe() {
  if (context_) drop();
  if (loop_) pa_mainloop_free(loop_);
}

bool SoundServerProbe::reachable() {
  if (!loop_) loop_ = pa_mainloop_new();
  if (!loop_) return false;
  if (context_) {
    // A timeout of 0 runs pending events without blocking, so a lost server shows in the state
    // read next.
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
  auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    // The time left becomes the poll timeout in microseconds, so one poll never outlasts
    // kConnectLimit.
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

void SoundServerProbe::drop() {
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

}  // namespace pelorin::audio
