// A request read from a JSON file: one object whose keys are read through
// typed getters. A key whose value has the wrong JSON type reads as absent.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/common/numbers.h"

namespace pelorin::helpers {

class Request {
 public:
  Request() : body_(Json::object()) {}
  // `body` must be an object; anything else reads as an empty request.
  explicit Request(Json body) : body_(body.is_object() ? std::move(body) : Json::object()) {}

  const Json& body() const { return body_; }
  bool has(std::string_view key) const { return json::member(body_, key) != nullptr; }
  // The raw value, or nullptr.
  const Json* value(std::string_view key) const { return json::member(body_, key); }

  std::optional<std::string> string(std::string_view key) const { return json::get_string(body_, key); }
  std::optional<bool> flag(std::string_view key) const { return json::get_bool(body_, key); }
  // A finite number (see finite_number).
  std::optional<double> number(std::string_view key) const;
  // A whole number that fits T (see exact_integer).
  template <std::integral T>
  std::optional<T> integer(std::string_view key) const {
    const Json* v = value(key);
    return v ? exact_integer<T>(*v) : std::nullopt;
  }
  // A number clamped into [lo, hi] (see clamped_integer).
  template <std::integral T>
  std::optional<T> clamped(std::string_view key, T lo, T hi) const {
    const Json* v = value(key);
    return v ? clamped_integer<T>(*v, lo, hi) : std::nullopt;
  }
  // An array of strings; absent when the value is not an array or holds anything but strings.
  std::optional<std::vector<std::string>> strings(std::string_view key) const;

 private:
  Json body_;
};

enum class RequestError { unreadable, not_json, not_object };

// Parses request text with the shared JSON parser (and its limits); the top level must be an object.
std::expected<Request, RequestError> parse_request(std::string_view text);

// Reads and parses the request file at `path`.
std::expected<Request, RequestError> read_request_file(const std::filesystem::path& path);

}  // namespace pelorin::helpers
