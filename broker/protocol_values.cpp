/*
 * Turns fields of client JSON into the values the broker acts on: clamped terminal sizes, the kill
 * signal and the echoed request id.
 */
#include "broker/protocol_values.h"

#include <algorithm>
#include <cmath>

#include "broker/signals.h"

namespace pelorin::broker {

std::uint64_t clamp_dimension(double value, std::uint64_t lo, std::uint64_t hi) {
  // Flooring and clamping both happen in double, so the value is in range before the cast. For
  // example, 1e300 floors to 1e300, is capped at 2000 and converts to 2000.
  double d = std::floor(value);
  d = std::max(d, static_cast<double>(lo));
  d = std::min(d, static_cast<double>(hi));
  return json::saturating_cast<std::uint64_t>(d);
}

std::optional<TerminalSize> requested_resize(const OrderedJson& message) {
  double cols = json::get_number(message, "cols").value_or(0.0);
  double rows = json::get_number(message, "rows").value_or(0.0);
  // The negated form also rejects NaN. A missing field reads as 0, so it fails here just like 0 or
  // -1.
  if (!(cols > 0) || !(rows > 0)) return std::nullopt;
  return TerminalSize{clamp_dimension(cols, kMinCols, kMaxCols), clamp_dimension(rows, kMinRows, kMaxRows)};
}

std::optional<int> choose_kill_signal(const OrderedJson* value) {
  if (json::is_falsy(value)) return kDefaultKillSignal;
  if (value->is_string()) return parse_signal(value->get_ref<const std::string&>());
  // Integers outside the 32-bit range name no signal: wrapping them would send an
  // unrelated signal.
  return json::as_integer<int>(*value);
}

OrderedJson finish_reply(const OrderedJson& request, OrderedJson reply) {
  if (const OrderedJson* rid = json::member(request, "rid")) reply["rid"] = *rid;
  return reply;
}

}  // namespace pelorin::broker
