#include "desktop/server/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/fd.h"
#include "common/socket_read.h"
#include "common/text.h"
#include "desktop/detached_thread.h"
#include "desktop/server/loopback.h"
#include "desktop/server/portfinder.h"

namespace pelorin::desktop {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{500};
constexpr std::chrono::milliseconds kSimpleTimeLimit{10000};
// The start of every reply that is taken.
constexpr std::string_view kSuccessStart = "HTTP/1.1 2";

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// True once the bytes in show a reply that will not be taken, whatever follows.
bool refused_from_start(std::string_view reply) {
  auto n = std::min(reply.size(), kSuccessStart.size());
  return reply.substr(0, n) != kSuccessStart.substr(0, n);
}

// The length of the body that a reply's head (without its blank line) gives:
// 0 for a 204 reply (it has no body, whatever its header lines say), else its
// one valid Content-Length when it names no transfer coding (which would
// override the length); none when the body runs to the end of the stream.
std::optional<std::size_t> declared_body_length(std::string_view head) {
  constexpr std::string_view kNoContent = "HTTP/1.1 204";
  auto status_line = head.substr(0, head.find("\r\n"));
  if (status_line.starts_with(kNoContent) &&
      (status_line.size() == kNoContent.size() || status_line[kNoContent.size()] == ' ')) {
    return 0;
  }
  std::optional<std::size_t> length;
  for (auto line_end = head.find("\r\n"); line_end != std::string_view::npos; line_end = head.find("\r\n")) {
    head.remove_prefix(line_end + 2);
    auto line = head.substr(0, head.find("\r\n"));
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::equals_ignoring_ascii_case(line.substr(0, colon), "transfer-encoding")) return std::nullopt;
    if (!text::equals_ignoring_ascii_case(line.substr(0, colon), "content-length")) continue;
    auto value = text::trim(line.substr(colon + 1), text::kBlanks);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty() || (length && *length != n)) {
      return std::nullopt;
    }
    length = n;
  }
  return length;
}

// The length of the whole reply once its head is in and gives the body's
// length, else none (the reply then ends with the stream).
std::optional<std::size_t> complete_reply_length(std::string_view reply) {
  auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  auto length = declared_body_length(reply.substr(0, head_end));
  if (!length) return std::nullopt;
  // Saturates instead of wrapping, so that a huge length still reads as too large.
  return *length > kMaxHttpReplyBytes ? kMaxHttpReplyBytes + 1 : head_end + 4 + *length;
}

// Sends `request` on the connected socket `fd` (the caller closes it) and
// returns the body of a 2xx reply, within `time_limit`.
std::optional<std::string> http_exchange_over(int fd, std::string_view request, std::chrono::milliseconds time_limit) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  set_send_timeout(fd, time_limit);
  if (!send_all(fd, request)) return std::nullopt;
  std::string reply;
  std::optional<std::size_t> whole;
  char buf[8192];
  // A reply whose Content-Length is all in, or whose status already refuses
  // it, ends the exchange: the server's close would only wake this thread
  // once more. A reply that gives a length past the size limit ends it too.
  while ((!whole || reply.size() < *whole) && !refused_from_start(reply)) {
    ssize_t n = socket_read::recv_by(fd, buf, sizeof buf, deadline);
    if (n < 0 || reply.size() + static_cast<std::size_t>(n) > kMaxHttpReplyBytes) return std::nullopt;
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (!whole) whole = complete_reply_length(reply);
    if (whole && *whole > kMaxHttpReplyBytes) return std::nullopt;
  }
  return http_reply_body(reply);
}

std::optional<std::string> request_to_server(std::string_view method, std::string_view path,
                                             const std::vector<HttpHeader>& headers, std::string_view body,
                                             std::chrono::milliseconds max_age,
                                             std::chrono::milliseconds read_timeout) {
  auto host = server_host_port(max_age);
  if (!host) return std::nullopt;
  auto request = format_http_request(method, path, *host, headers, body);
  if (!request) return std::nullopt;
  return http_exchange(*host, *request, read_timeout);
}

}  // namespace

std::optional<std::string> format_http_request(std::string_view method, std::string_view path, std::string_view host,
                                               const std::vector<HttpHeader>& headers, std::string_view body) {
  // A line break in any header part would let a caller's value forge further headers.
  if (has_line_break(method) || has_line_break(path) || has_line_break(host)) return std::nullopt;
  std::string out;
  out.reserve(160 + body.size());
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  out.append("\r\nContent-Type: application/json\r\n");
  for (const auto& h : headers) {
    if (has_line_break(h.name) || has_line_break(h.value)) return std::nullopt;
    out.append(h.name).append(": ").append(h.value).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

std::optional<std::string> http_reply_body(std::string_view reply) {
  auto end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos || end < 10) return std::nullopt;
  if (!reply.starts_with(kSuccessStart)) return std::nullopt;
  auto body = reply.substr(end + 4);
  if (auto length = declared_body_length(reply.substr(0, end))) {
    if (body.size() < *length) return std::nullopt;  // the stream ended before the whole body
    body = body.substr(0, *length);
  }
  return std::string(body);
}

std::optional<std::string> http_exchange(std::string_view host_port, std::string_view request,
                                         std::chrono::milliseconds time_limit) {
  UniqueFd socket(connect_loopback(host_port, kConnectTimeout));
  if (!socket) return std::nullopt;
  return http_exchange_over(socket.get(), request, time_limit);
}

std::optional<std::string> http_simple(std::string_view method, std::string_view path, std::string_view body) {
  return request_to_server(method, path, {}, body, kServerPortMaxAge, kSimpleTimeLimit);
}

std::optional<std::string> http_simple_over(ServerConnection connection, std::string_view method, std::string_view path,
                                            std::string_view body) {
  auto request = format_http_request(method, path, connection.host_port, {}, body);
  if (!request) return std::nullopt;
  return http_exchange_over(connection.socket.get(), *request, kSimpleTimeLimit);
}

std::optional<std::string> http_request(std::string_view method, std::string_view path,
                                        const std::vector<HttpHeader>& headers, std::string_view body) {
  return request_to_server(method, path, headers, body, kTicketServerPortMaxAge, std::chrono::seconds(15));
}

void post_async(std::string path, std::string body) {
  spawn_detached_or_die("", [path = std::move(path), body = std::move(body)] { (void)http_simple("POST", path, body); });
}

}  // namespace pelorin::desktop
