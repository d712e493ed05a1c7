/*
 * Owns a PulseAudio threaded main loop and a context connected on it. It gives the query functions
 * their blocking request pattern: take Lock, start a request, then await it. Callbacks run on the
 * loop thread and wake waiters through signal(). watch registers handlers for server change events
 * and subscribes on the first one.
 */
#include "helpers/platform/audio/pulse_context.h"

#include <algorithm>

namespace pelorin::audio {

PulseContext::Lock::Lock(PulseContext& pulse)
    : loop_(pulse.loop_), taken_(!pa_threaded_mainloop_in_thread(pulse.loop_)) {
  if (taken_) pa_threaded_mainloop_lock(loop_);
}

PulseContext::Lock::~Lock() {
  if (taken_) pa_threaded_mainloop_unlock(loop_);
}

std::expected<std::unique_ptr<PulseContext>, std::string> PulseContext::connect(const std::string& appName, bool autospawn) {
  std::unique_ptr<PulseContext> pulse(new PulseContext());
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_) return std::unexpected("the sound server's main loop could not be made");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.c_str());
  pulse->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pulse->loop_), appName.c_str(), props);
  pa_proplist_free(props);
  if (!pulse->context_) return std::unexpected("the sound server's context could not be made");
  // Set before connecting so every state change wakes the wait loop below.
  pa_context_set_state_callback(pulse->context_, &PulseContext::onState, pulse.get());
  // Held before the loop starts, so a state change cannot be signalled before this thread waits
  // for it.
  Lock lock(*pulse);
  if (pa_context_connect(pulse->context_, nullptr, autospawn ? PA_CONTEXT_NOFLAGS : PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(pulse->loop_) < 0)
    return std::unexpected(pa_strerror(pa_context_errno(pulse->context_)));
  for (;;) {
    pa_context_state_t state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY) break;
    // Failed or terminated states end the wait with the context's error text; connecting states
    // keep waiting.
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pa_strerror(pa_context_errno(pulse->context_)));
    pulse->wait();
  }
  return pulse;
}

PulseContext::~PulseContext() {
  // The loop thread is stopped first so no callback runs while the context is torn down.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseContext::onState(pa_context*, void* self) { static_cast<PulseContext*>(self)->signal(); }

bool PulseContext::ready() {
  Lock lock(*this);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Callers must hold Lock. A null operation means the request could not be sent. If the context
// stops being ready, the operation is cancelled rather than waited on forever. The result is true
// only for a request that completed.
bool PulseContext::await(pa_operation* op) {
  if (!op) return false;
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* self) { static_cast<PulseContext*>(self)->signal(); }, this);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_operation_cancel(op);
      break;
    }
    wait();
  }
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void PulseContext::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  // Copy first: a handler may unwatch.
  auto handlers = static_cast<PulseContext*>(self)->handlers_;
  for (auto& [id, handler] : handlers) handler(type, index);
}

int PulseContext::watch(EventHandler handler) {
  Lock lock(*this);
  int id = nextHandler_++;
  handlers_.emplace_back(id, std::move(handler));
  if (!subscribed_) {
    subscribed_ = true;
    pa_context_set_subscribe_callback(context_, &PulseContext::onEvent, this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
    // The subscription is not awaited; its operation is released at once. Later watches reuse it,
    // and unwatch leaves it in place.
    if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
  }
  return id;
}

void PulseContext::unwatch(int id) {
  Lock lock(*this);
  std::erase_if(handlers_, [id](const auto& h) { return h.first == id; });
}

}  // namespace pelorin::audio
