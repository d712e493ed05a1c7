// How helper processes end. Helpers end with _exit: no static destructors or
// atexit handlers run while other threads (a watchdog, a library's worker)
// may still be using what they would tear down, and nothing buffered in stdio
// is written late (every output of the helpers is written directly).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/json.h"

namespace pelorin::helpers {

// Exit status of a one-shot helper whose watchdog expired.
inline constexpr int kWatchdogExitStatus = 3;

// Ends the process at once with `status`.
[[noreturn]] void exit_now(int status);

// Writes `result` to `out` (write_json_file; a failed write is ignored, no
// file is written when `out` is none) and ends the process with status 0.
[[noreturn]] void finish(const std::optional<std::filesystem::path>& out, const json::Json& result);

// Writes `result` as one line to standard output and ends with `status`.
[[noreturn]] void finish_line(const json::Json& result, int status = 0);

// Starts a detached thread that ends the process with `status` after `after`,
// writing nothing. A thread that cannot start ends the process at once.
void arm_watchdog(std::chrono::milliseconds after, int status = kWatchdogExitStatus);

}  // namespace pelorin::helpers
