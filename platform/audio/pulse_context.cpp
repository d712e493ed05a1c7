/*
 * Owns a PulseAudio threaded main loop and a context, and keeps the context connected. On each
 * state change on_state runs on the loop thread and signals any waiter. On a failure it records
 * the error and arms a timer; the timer builds a fresh context and connects it without autospawn.
 * When a context becomes ready, reconnected resets the failure count and renews the subscription
 * if anything is watching. It then sends every handler a synthetic server "new" event. await and
 * the query helpers depend on these signals to return from wait.
 */
#include "platform/audio/pulse_context.h"

#include <pulse/rtclock.h>

#include <algorithm>

namespace pelorin::audio {

// taken_ is false on the loop thread, where callbacks already hold the lock. In that case neither
// constructor nor destructor touches the lock.
PulseContext::Lock::Lock(PulseContext& pulse)
    : loop_(pulse.loop_), taken_(!pa_threaded_mainloop_in_thread(pulse.loop_)) {
  if (taken_) pa_threaded_mainloop_lock(loop_);
}

PulseContext::Lock::~Lock() {
  if (taken_) pa_threaded_mainloop_unlock(loop_);
}

std::expected<std::unique_ptr<PulseContext>, std::string> PulseContext::open(const std::string& app_name,
                                                                             bool autospawn) {
  std::unique_ptr<PulseContext> pulse(new PulseContext(app_name));
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_) return std::unexpected("the sound server's main loop could not be made");
  // The lock is taken before the loop starts and held through the wait below; `wait` releases it
  // while blocked.
  Lock lock(*pulse);
  pulse->context_ = pulse->new_context();
  if (!pulse->context_) return std::unexpected("the sound server's context could not be made");
  if (pa_threaded_mainloop_start(pulse->loop_) < 0) return std::unexpected("the sound server's loop could not start");
  // From the first attempt on, a failure is answered by trying again later.
  pulse->keep_connected_ = true;
  // Autospawn is possible only on this first attempt; reconnect always passes NOAUTOSPAWN.
  pa_context_flags_t flags = autospawn ? PA_CONTEXT_NOFLAGS : PA_CONTEXT_NOAUTOSPAWN;
  pulse->connect(flags);
  // Stops at READY or at a failed or terminated state. A failure has already armed a retry through
  // on_state, so the context is returned either way.
  for (;;) {
    pa_context_state_t state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    pulse->wait();
  }
  return pulse;
}

PulseContext::~PulseContext() {
  // Stopping first ends the loop thread, so nothing below races a callback.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  keep_connected_ = false;
  // A pending retry timer is freed so it never fires on a destroyed object.
  if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

pa_context* PulseContext::new_context() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, app_name.c_str());
  pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), app_name.c_str(), props);
  pa_proplist_free(props);
  // Every context, including a replacement, gets the same state hook bound to this object.
  if (c) pa_context_set_state_callback(c, &PulseContext::on_state, this);
  return c;
}

void PulseContext::on_state(pa_context* c, void* self) {
  auto* pulse = static_cast<PulseContext*>(self);
  pulse->signal();
  // Before open sets keep_connected_, state changes only wake waiters.
  if (!pulse->keep_connected_) return;
  pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_READY) pulse->reconnected();
  // Both FAILED and TERMINATED count as a failed attempt and start a retry.
  if (!PA_CONTEXT_IS_GOOD(state)) pulse->failed();
}

void PulseContext::failed() {
  failure_ = pa_context_errno(context_);
  // failures_ sets the retry delay: after the 1st to 9th failure a retry waits 500 ms, and from
  // the 10th on it waits 2 s.
  ++failures_;
  schedule_reconnect();
}

void PulseContext::schedule_reconnect() {
  // At most one retry timer is pending; a failure while it waits adds no extra attempt.
  if (retry_) return;
  retry_ = pa_context_rttime_new(
      context_, pa_rtclock_now() + (failures_ < kQuickAttempts ? kReconnectDelay : kReconnectDelaySlow),
      [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
        auto* pulse = static_cast<PulseContext*>(self);
        // The timer fires once: it is freed in its own callback and retry_ is cleared, so a
        // failure in reconnect can arm a new one.
        api->time_free(e);
        pulse->retry_ = nullptr;
        pulse->reconnect();
      },
      this);
}

void PulseContext::reconnect() {
  pa_context* fresh = new_context();
  // If no context could be made, the old one stays and another attempt is scheduled.
  if (!fresh) return schedule_reconnect();
  // The lost context goes; the streams made on it ended with it and were let go by it.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = fresh;
  // Runs from the timer on the loop thread and never starts a server.
  connect(PA_CONTEXT_NOAUTOSPAWN);
}

void PulseContext::connect(pa_context_flags_t flags) {
  // A connection refused at once has already failed through the state
  // callback, inside pa_context_connect; it counts once.
  if (pa_context_connect(context_, nullptr, flags, nullptr) < 0 &&
      pa_context_get_state(context_) != PA_CONTEXT_FAILED) {
    failed();
  }
}

void PulseContext::reconnected() {
  failure_ = 0;
  failures_ = 0;
  // A subscription belongs to a context, so a fresh context must subscribe again.
  if (subscribed_) subscribe();
  // Every current handler gets SERVER|NEW with PA_INVALID_INDEX, the pair that is_reconnection
  // recognises.
  on_event(context_, static_cast<pa_subscription_event_type_t>(PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_NEW),
          PA_INVALID_INDEX, this);
}

bool PulseContext::ready() {
  Lock lock(*this);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseContext::refused() {
  Lock lock(*this);
  // Only an access error counts as refused; reconnected resets failure_ to 0.
  return failure_ == PA_ERR_ACCESS;
}

int PulseContext::failed_attempts() {
  Lock lock(*this);
  return failures_;
}

bool PulseContext::is_reconnection(pa_subscription_event_type_t type, std::uint32_t index) {
  return type == (PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_NEW) && index == PA_INVALID_INDEX;
}

bool PulseContext::await(pa_operation* op) {
  if (!op) return false;
  // The operation's state hook signals the loop, so each wake re-checks both the operation and the
  // connection.
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* self) { static_cast<PulseContext*>(self)->signal(); }, this);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // An operation on a dropped connection would never finish, so it is cancelled and the wait
    // ends.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_operation_cancel(op);
      break;
    }
    wait();
  }
  // Only DONE counts as success; a cancelled operation, or a null op from a request that could not
  // start, gives false.
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void PulseContext::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  // Copy first: a handler may unwatch.
  auto handlers = static_cast<PulseContext*>(self)->handlers_;
  for (auto& [id, handler] : handlers) handler(type, index);
}

int PulseContext::watch(EventHandler handler) {
  Lock lock(*this);
  // Ids start at 1 and are never reused within one context.
  int id = next_handler_++;
  handlers_.emplace_back(id, std::move(handler));
  // The subscription is made once, on the first watch; later watches only join handlers_.
  if (!subscribed_) {
    subscribed_ = true;
    subscribe();
  }
  return id;
}

void PulseContext::subscribe() {
  pa_context_set_subscribe_callback(context_, &PulseContext::on_event, this);
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                  PA_SUBSCRIPTION_MASK_SERVER);
  // The subscribe operation is not awaited: its reference is dropped at once, and events arrive
  // through on_event.
  if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
}

void PulseContext::unwatch(int id) {
  Lock lock(*this);
  // An unknown id is ignored.
  std::erase_if(handlers_, [id](const auto& h) { return h.first == id; });
}

}  // namespace pelorin::audio
