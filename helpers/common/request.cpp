/*
 * Implements Request's getters that are not templates, and the two ways to build a Request:
 * parsing text and reading a file. Each failure is reported as one RequestError.
 */
#include "helpers/common/request.h"

#include "common/files.h"

namespace pelorin::helpers {

std::optional<double> Request::number(std::string_view key) const {
  const Json* v = value(key);
  // A missing key and a value that is not a finite number both come back as none.
  return v ? finite_number(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> Request::strings(std::string_view key) const {
  const Json* v = value(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One element that is not a string makes the whole result none, so a partial list is never
    // returned.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<Request, RequestError> parse_request(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(RequestError::not_json);
  if (!doc->is_object()) return std::unexpected(RequestError::not_object);
  // The constructor would also turn a non-object into an empty request, but the check above
  // reports that case as not_object instead.
  return Request(std::move(*doc));
}

std::expected<Request, RequestError> read_request_file(const std::filesystem::path& path) {
  auto text = files::read_all(path);
  if (!text) return std::unexpected(RequestError::unreadable);
  return parse_request(*text);
}

}  // namespace pelorin::helpers
