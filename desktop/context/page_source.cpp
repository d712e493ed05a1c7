/*
 * Resolves an app-local request path to a stored key, trying fallbacks, and labels the decoded
 * content with a type taken from the key's extension.
 */
#include "desktop/context/page_source.h"

#include <algorithm>

namespace pelorin::desktop {

std::string_view page_mime_type(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".svg", "image/svg+xml"},
      {".js", "text/javascript"},  {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},       {".ico", "image/x-icon"},
  };
  // The first matching suffix in table order wins; the comparison is case-sensitive, so ".HTML"
  // falls to the default.
  for (const auto& type : kTypes)
    if (key.ends_with(type.extension)) return type.mime;
  return "application/octet-stream";
}

std::optional<ServedPage> serve_app_page(const PageSource& pages, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::string base = "/" + std::string(path);
  const std::vector<StoredPage> stored = pages.list_pages();
  auto known = [&](const std::string& key) {
    return std::any_of(stored.begin(), stored.end(), [&](const StoredPage& p) { return p.key == key; });
  };
  std::string key = "/index.html";
  // Only keys reported by list_pages are tried; for "docs" the order is "/docs", "/docs.html",
  // "/docs/index.html", and last the "/index.html" default.
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (known(candidate)) {
      key = candidate;
      break;
    }
  }
  auto content = pages.get_page(key);
  // A chosen key whose content cannot be read yields nothing; there is no further fallback.
  if (!content) return std::nullopt;
  return ServedPage{key, std::string(page_mime_type(key)), std::move(*content)};
}

}  // namespace pelorin::desktop
