// Minimal HTTP/1.1 client for this user's local server: one request per
// connection, the reply read to the end of its Content-Length (else of the
// stream) and accepted only for a 2xx status. The body is exactly the
// Content-Length bytes (none of a 204 reply), and a stream that ends before
// them is a failure; a reply without a usable length (none given, several
// that disagree, or a transfer coding) has every byte after the head as its
// body, not decoded. Failures of any kind give none, and so does a reply
// larger than kMaxHttpReplyBytes or one that is not complete within the time
// limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/server/portfinder.h"

namespace pelorin::desktop {

struct HttpHeader {
  std::string name;
  std::string value;
};

inline constexpr std::size_t kMaxHttpReplyBytes = 1 << 20;

// Request to the server with no extra headers (time limit 10 s).
std::optional<std::string> http_simple(std::string_view method, std::string_view path, std::string_view body);
// Request with extra header lines (time limit 15 s, fresher port lookup).
std::optional<std::string> http_request(std::string_view method, std::string_view path,
                                        const std::vector<HttpHeader>& headers, std::string_view body);
// http_simple over a connection already made to the server, which it closes.
std::optional<std::string> http_simple_over(ServerConnection connection, std::string_view method, std::string_view path,
                                            std::string_view body);
// POST on a thread of its own; the result is dropped.
void post_async(std::string path, std::string body);

// The exact request bytes, or none when a header name or value holds CR or LF.
std::optional<std::string> format_http_request(std::string_view method, std::string_view path, std::string_view host,
                                               const std::vector<HttpHeader>& headers, std::string_view body);
// The body of a complete HTTP/1.1 2xx reply (as read to its end), or none.
std::optional<std::string> http_reply_body(std::string_view reply);

// Sends `request` to `host_port` and returns the body of a 2xx reply; the
// exchange after the connection is made ends within `time_limit`.
std::optional<std::string> http_exchange(std::string_view host_port, std::string_view request,
                                         std::chrono::milliseconds time_limit);

}  // namespace pelorin::desktop
