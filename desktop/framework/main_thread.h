// The GTK main-thread queue: every GTK and WebKit call runs on the thread that
// runs the default main context. Other threads post closures here.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace pelorin::framework {

// True on the thread that owns (runs) the default GLib main context.
bool on_main_thread();

// Runs `task` on the main thread: inline when already there, otherwise queued
// with g_main_context_invoke. Returns false when the closure could not be queued.
bool run_on_main(std::function<void()> task);

// Queues `task` behind what the main thread has queued already, also when
// called on the main thread (where run_on_main would run it inline): for work
// that must not run inside the callback that asks for it.
void defer_on_main(std::function<void()> task);

// Runs `task` on the main thread and waits for its result (inline on the main
// thread). nullopt when the task could not be queued or was dropped unrun.
template <typename F, typename R = std::invoke_result_t<F>>
  requires(!std::is_void_v<R>)
std::optional<R> call_on_main(F task) {
  if (on_main_thread()) return std::optional<R>(task());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!run_on_main([promise, task = std::move(task)]() mutable { promise->set_value(task()); })) return std::nullopt;
  try {
    return std::optional<R>(future.get());
  } catch (const std::future_error&) {
    return std::nullopt;  // the closure was destroyed without running
  }
}

}  // namespace pelorin::framework
