// Small rules of the wire protocol that decide values from client JSON.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json.h"

namespace pelorin::broker {

using OrderedJson = json::OrderedJson;

inline constexpr std::uint64_t kMinCols = 20, kMaxCols = 2000;
inline constexpr std::uint64_t kMinRows = 5, kMaxRows = 1000;
inline constexpr int kDefaultKillSignal = 15;  // SIGTERM

// min(max(floor(value), lo), hi) in double precision, then saturated to u64.
std::uint64_t clamp_dimension(double value, std::uint64_t lo, std::uint64_t hi);

// The size a "resize" asks for, or nothing when either number is absent,
// not a number, or not above 0.
struct TerminalSize {
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
};
std::optional<TerminalSize> requested_resize(const OrderedJson& message);

// The signal a "kill" sends: falsy gives SIGTERM, a string is parsed as a signal
// name or number, a JSON integer that fits a 32-bit int is taken as it is;
// anything else (fractions, true, arrays, objects, larger integers) sends none.
std::optional<int> choose_kill_signal(const OrderedJson* value);

// Adds the request's "rid" (any value, null too) as the last key of `reply`.
OrderedJson finish_reply(const OrderedJson& request, OrderedJson reply);

}  // namespace pelorin::broker
