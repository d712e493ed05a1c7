// Checked conversion of JSON numbers from requests. Nothing here has undefined
// behaviour on hostile values (1e300, -1e300, NaN, infinities, fractions):
// each function states whether it refuses (none) or saturates.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/json.h"

namespace pelorin::helpers {

using json::Json;

// A JSON number as a finite double; none for non-numbers and infinities.
inline std::optional<double> finite_number(const Json& v) {
  auto d = json::as_number(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// A whole number that fits T exactly: a JSON integer, or a float without a
// fraction (3.0). None for fractions, NaN, infinities and values out of T's range.
template <std::integral T>
std::optional<T> exact_integer(const Json& v) {
  if (v.is_number_integer()) return json::as_integer<T>(v);
  auto d = finite_number(v);
  if (!d || std::trunc(*d) != *d) return std::nullopt;
  // The bounds as doubles: hi + 1 is a power of two and exact, so `< hi + 1` is the real range check.
  constexpr double kLo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kHiPlusOne = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (*d < kLo || *d >= kHiPlusOne) return std::nullopt;
  return static_cast<T>(*d);
}

// Any JSON number clamped into [lo, hi]; fractions cut toward zero, infinities
// clamp to the bound on their side. None for non-numbers and NaN.
template <std::integral T>
std::optional<T> clamped_integer(const Json& v, T lo = std::numeric_limits<T>::min(),
                                 T hi = std::numeric_limits<T>::max()) {
  if (!v.is_number()) return std::nullopt;
  if (v.is_number_float() && std::isnan(v.template get<double>())) return std::nullopt;
  auto t = json::as_saturated<T>(v);
  if (!t) return std::nullopt;
  return std::clamp(*t, lo, hi);
}

// A finite JSON number clamped into [lo, hi]; infinities clamp, NaN and non-numbers give none.
inline std::optional<double> clamped_number(const Json& v, double lo, double hi) {
  auto d = json::as_number(v);
  if (!d || std::isnan(*d)) return std::nullopt;
  return std::clamp(*d, lo, hi);
}

// A finite double converted to T with saturation (NaN gives 0): for values the
// program computed itself, such as scaled coordinates.
template <std::integral T>
T saturate(double d) {
  return json::saturating_cast<T>(d);
}

}  // namespace pelorin::helpers
