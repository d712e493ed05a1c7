// Threads with a name and a chosen stack size.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace pelorin::thread {

// Linux thread names hold at most 15 bytes: longer names are cut at a
// character boundary.
std::string kernel_name(std::string_view name);

// Names the calling thread (cut as kernel_name does).
void set_current_name(std::string_view name);

// Lowers the calling thread's priority by `steps` of niceness (best effort);
// threads it starts afterwards begin at the lowered priority.
void lower_current_priority(int steps);

// Starts `body` on a new thread named `name` (empty: unnamed) with `stack_size`
// bytes of stack (0: the default). The thread is detached.
std::error_code start_detached(std::string name, std::size_t stack_size, std::function<void()> body);

// As start_detached, but the thread must be joined with pthread_join.
std::expected<pthread_t, std::error_code> start_joinable(std::string name, std::size_t stack_size,
                                                          std::function<void()> body);

}  // namespace pelorin::thread
