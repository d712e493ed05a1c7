// A connection to the sound server (PulseAudio, or PipeWire serving the same
// API) with a threaded main loop.
//
// Thread contract: the main loop runs on its own thread, which delivers every
// callback (stream data, state changes, server events) with the loop's lock
// held. Other threads take `Lock` around any call into the client library;
// `wait` releases the lock while waiting for the loop thread to `signal`.
// Callbacks on the loop thread must not take `Lock` again, nor block.
//
// A connection that is not up (no server ran at start, or the server ended or
// restarted) is made again: a new connection is tried every kReconnectDelay,
// and every kReconnectDelaySlow after kQuickAttempts failed ones (each attempt
// costs about a millisecond of CPU, a machine may run no server for hours),
// never starting a server, and the context is replaced on the loop thread with
// the lock held (so `context()` is read anew under each lock). Once it is
// ready, watched events are subscribed to again and every watch handler gets
// one server "new" event (`is_reconnection`): anything may have changed.
// Streams of a lost connection stay failed; their owners open new ones.
// Queries in between fail.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelorin::audio {

class PulseContext {
 public:
  static constexpr pa_usec_t kReconnectDelay = 500 * PA_USEC_PER_MSEC;
  static constexpr pa_usec_t kReconnectDelaySlow = 2 * PA_USEC_PER_SEC;
  static constexpr int kQuickAttempts = 10;

  // Connects as `app_name` (the server's default address) and waits for the
  // outcome of that first attempt. The context comes back whether or not it
  // connected: one that did not keeps trying as above until a server accepts
  // it. Only the first attempt may start a server, and only with `autospawn`.
  // The error says that the client library could not be set up.
  static std::expected<std::unique_ptr<PulseContext>, std::string> open(const std::string& app_name,
                                                                        bool autospawn = true);
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  class Lock {
   public:
    explicit Lock(PulseContext& pulse);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool taken_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // Whether the connection is up now (false while it is being made again).
  bool ready();
  // Whether the last attempt that failed was turned away by a server (access
  // refused) rather than finding none; false once a connection is up.
  bool refused();
  // Failed attempts since the connection was last up (they pace the retries).
  int failed_attempts();
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // Waits (with the lock held) until `op` is done; false when the connection broke.
  bool await(pa_operation* op);
  int last_error() { return pa_context_errno(context_); }

  // Server events (facility and type bits of pa_subscription_event_type_t, and
  // the object index), delivered on the loop thread. Subscribes to sinks,
  // sources, sink inputs, source outputs and the server on first use. After a
  // reconnection: PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_NEW with
  // PA_INVALID_INDEX. Returns an id for `unwatch`.
  using EventHandler = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;
  // Whether an event is the one sent when a connection has become ready.
  static bool is_reconnection(pa_subscription_event_type_t type, std::uint32_t index);
  int watch(EventHandler handler);
  void unwatch(int id);

 private:
  explicit PulseContext(std::string app_name) : app_name(std::move(app_name)) {}
  pa_context* new_context();
  void subscribe();
  void connect(pa_context_flags_t flags);
  void failed();
  void schedule_reconnect();
  void reconnect();
  void reconnected();
  static void on_state(pa_context* c, void* self);
  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self);

  const std::string app_name;
  pa_threaded_mainloop* loop_ = nullptr;
  // The fields below are touched with the loop lock held.
  pa_context* context_ = nullptr;
  std::vector<std::pair<int, EventHandler>> handlers_;
  int next_handler_ = 1;
  bool subscribed_ = false;
  bool keep_connected_ = false;     // set before the first attempt, cleared on destruction
  int failure_ = 0;                 // the error of the last failed attempt, 0 once connected
  int failures_ = 0;                // failed attempts since the last connection
  pa_time_event* retry_ = nullptr;  // the next reconnection attempt
};

}  // namespace pelorin::audio
