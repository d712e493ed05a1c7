// Restore requests: bring a target application back to the front after an
// intruder took it, first by activating the target, then by hiding the
// intruder for a moment, then for good. Each request runs as its own chain of
// delayed tasks on the main queue and ends with exactly one reply line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/focuswatch/desktop.h"

namespace pelorin::focuswatch {

struct RestoreRequest {
  std::int32_t target = 0;
  std::int32_t intruder = 0;
  bool no_hide = false;
};

// A line holding {"restore":<pid>, "intruder":<pid>, "noHide":<bool>}. None
// (ignored without a reply) when the line is not an object or "restore" is
// missing, not an integer, or either process id lies outside the signed
// 32-bit range. An "intruder" or "noHide" of another type takes its default.
std::optional<RestoreRequest> parse_restore_request(std::string_view line);

inline constexpr std::chrono::milliseconds kAfterActivate{250};
inline constexpr std::chrono::milliseconds kAfterHide{400};
inline constexpr std::chrono::milliseconds kAfterUnhide{300};
inline constexpr std::chrono::milliseconds kAfterSecondHide{300};

using Emit = std::function<void(const json::Json&)>;

// Runs the request's steps on `queue` against `desktop`; the reply goes to `emit`.
void restore(const RestoreRequest& request, Desktop& desktop, helpers::TaskQueue& queue, Emit emit);

}  // namespace pelorin::focuswatch
