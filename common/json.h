// JSON helpers shared by every program.
//
// Reading: a key whose value has the wrong type counts as absent, and numbers
// are converted with range checks, so hostile input (1e300, -1, NaN) yields
// "absent" or a clamped value instead of undefined behaviour.
// Writing: serialization never throws; invalid UTF-8 in strings is replaced
// by U+FFFD.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelorin::json {

using Json = nlohmann::json;             // object keys sorted
using OrderedJson = nlohmann::ordered_json;  // object keys in insertion order

template <typename J>
concept JsonValue = std::same_as<J, Json> || std::same_as<J, OrderedJson>;

// The member `key` of `obj`, or nullptr when `obj` is not an object or has no such key.
template <JsonValue J>
const J* member(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

template <JsonValue J>
std::optional<std::string> get_string(const J& obj, std::string_view key) {
  const J* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->template get<std::string>();
}

template <JsonValue J>
std::optional<bool> get_bool(const J& obj, std::string_view key) {
  const J* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->template get<bool>();
}

// Any JSON number as a double (integers converted).
template <JsonValue J>
std::optional<double> as_number(const J& v) {
  if (!v.is_number()) return std::nullopt;
  return v.template get<double>();
}

template <JsonValue J>
std::optional<double> get_number(const J& obj, std::string_view key) {
  const J* v = member(obj, key);
  return v ? as_number(*v) : std::nullopt;
}

// A JSON integer (not a float) that fits in T exactly; otherwise absent.
template <std::integral T, JsonValue J>
std::optional<T> as_integer(const J& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(i);
  }
  return std::nullopt;
}

template <std::integral T, JsonValue J>
std::optional<T> get_integer(const J& obj, std::string_view key) {
  const J* v = member(obj, key);
  return v ? as_integer<T>(*v) : std::nullopt;
}

// Converts a double to T the way a saturating numeric cast does: NaN gives 0,
// values beyond T's range give T's bound, fractions are cut toward zero.
template <std::integral T>
T saturating_cast(double d) {
  if (std::isnan(d)) return 0;
  constexpr auto kLo = std::numeric_limits<T>::min();
  constexpr auto kHi = std::numeric_limits<T>::max();
  if (d <= static_cast<double>(kLo)) return kLo;
  if (d >= static_cast<double>(kHi)) return kHi;  // 2^63 etc. round up as doubles: still saturates
  return static_cast<T>(d);
}

// Any JSON number converted to T with saturation (see saturating_cast); integers
// outside T's range saturate too.
template <std::integral T, JsonValue J>
std::optional<T> as_saturated(const J& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                         : static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return T{0};
      return static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max()
                                                                           : static_cast<T>(i);
    } else {
      if (i < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
      if (i > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
      return static_cast<T>(i);
    }
  }
  if (v.is_number_float()) return saturating_cast<T>(v.template get<double>());
  return std::nullopt;
}

// How deeply arrays and objects may nest in text parsed from outside. Copying
// and comparing values recurse once per level, so a deeper text (a few hundred
// kilobytes of "[") would overflow the stack long after parsing succeeded.
inline constexpr int kMaxNesting = 64;

// True when no array or object in `text` lies deeper than `limit` levels.
// Exact for valid JSON; invalid text is refused by the parser anyway.
inline bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Parses text as JSON without throwing; nullopt on any syntax error and on
// nesting deeper than kMaxNesting.
template <JsonValue J = Json>
std::optional<J> parse(std::string_view text) {
  if (!nesting_within(text, kMaxNesting)) return std::nullopt;
  J v = J::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Compact serialization that never throws (invalid UTF-8 becomes U+FFFD).
template <JsonValue J>
std::string dump(const J& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Indented serialization (two blanks), never throwing.
template <JsonValue J>
std::string dump_pretty(const J& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// JavaScript-like falsiness of an optional value: absent, null, false, 0 and "" are falsy.
template <JsonValue J>
bool is_falsy(const J* v) {
  if (!v || v->is_null()) return true;
  if (v->is_boolean()) return !v->template get<bool>();
  if (v->is_number()) return v->template get<double>() == 0.0;
  if (v->is_string()) return v->template get_ref<const std::string&>().empty();
  return false;
}

}  // namespace pelorin::json
