// What every shell window showing server pages shares: the launch ticket, the
// script that hands it to the server's own top-level pages, and the navigation
// guard that keeps windows on the server's pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::desktop {

// 64 lower-case hex digits from 32 random bytes, made on first use and kept for
// the life of the process. Without randomness the process stops.
const std::string& make_launch_ticket();

// The document-start script for server pages: in a top-level document whose
// origin is exactly `base` ("http://127.0.0.1:{port}"), defines the read-only,
// non-enumerable, non-configurable window.__PELORIN_WINDOW__ holding `ticket`.
// Empty when `base` is unknown.
std::string page_init_script_for(const std::optional<std::string>& base, const std::string& ticket);

// page_init_script_for with the server address known now.
std::string page_init_script();

// True when `url` is a page of the server at `base` ("http://127.0.0.1:{port}"
// followed by "/"); false without a base.
bool is_server_page(std::string_view url, const std::optional<std::string>& base);

// The navigation guard: the server's own pages at `base` ("http://127.0.0.1:{port}"),
// about:, data:, blob: and the app-local pages; everything else is cancelled.
// The server is reached only by its literal address: "localhost" may resolve
// to ::1 first, where any local user can listen.
bool is_allowed_navigation_with(std::string_view url, const std::optional<std::string>& base);
// The guard with the server's address looked up afresh for every navigation to 127.0.0.1.
bool is_allowed_navigation(const std::string& url);

}  // namespace pelorin::desktop
