// The interface through which the application layer reads the pages that the
// shell carries inside its executable, and the rules for serving them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::desktop {

using PageBytes = std::vector<std::uint8_t>;

// One stored page: its key ("/" + path below the app's own origin) and its
// content as stored (compressed for the embedded page set).
struct StoredPage {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// Content-security hashes recorded for a page: those of the whole set and the
// page's own. Both lists are empty in this build.
struct PageCspHashes {
  std::vector<std::string> global;
  std::vector<std::string> page;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Called once when the application starts.
  virtual void prepare() = 0;
  // The whole decoded content of the page whose key is `key`, as a fresh
  // buffer, or nothing when the key is unknown or its content cannot be read.
  // Keys compare byte for byte ("/index.html"; "index.html" is not a key).
  virtual std::optional<PageBytes> get_page(std::string_view key) const = 0;
  // Every page in stored order, content still as stored.
  virtual std::vector<StoredPage> list_pages() const = 0;
  virtual PageCspHashes page_csp_hashes(std::string_view key) const = 0;
};

// A page answered for an app-local request.
struct ServedPage {
  std::string key;        // the key that was found
  std::string mime_type;  // "text/html", "image/svg+xml", ...
  PageBytes content;      // decoded
};

// Serves the app-local `path` (relative to the app's own origin, with or without
// a leading "/"; query and fragment already removed): an empty path means
// "index.html"; a path that is not a key is tried with ".html" added, then with
// "/index.html" added, and last "/index.html" is served. Nothing only when even
// "/index.html" cannot be read. No extra header or security policy is added.
std::optional<ServedPage> serve_app_page(const PageSource& pages, std::string_view path);

// Content type by the key's extension ("application/octet-stream" when unknown).
std::string_view page_mime_type(std::string_view key);

}  // namespace pelorin::desktop
