// Keeps one POST /api/window/attach with the launch ticket open against this
// user's server for the life of the process, sending it again whenever the
// server ends it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pelorin::desktop {

inline constexpr std::chrono::milliseconds kAttachInitialBackoff{800};
inline constexpr std::chrono::milliseconds kAttachMaxBackoff{30000};

// The wait after an attach that lasted `lasted`, given the previous wait.
std::chrono::milliseconds next_attach_backoff(std::chrono::milliseconds current,
                                              std::chrono::steady_clock::duration lasted);

// The attach request bytes for `host` and the 64-hex-digit launch ticket.
std::string attach_request(std::string_view host, std::string_view ticket);

// The thread body; never returns.
[[noreturn]] void window_attach_thread(std::string ticket);

// Starts window_attach_thread detached; a thread that cannot start is fatal.
void start_window_attach_thread(std::string ticket);

}  // namespace pelorin::desktop
