#include "desktop/server/window_attach.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "desktop/detached_thread.h"
#include "desktop/server/http_client.h"
#include "desktop/server/loopback.h"
#include "desktop/server/portfinder.h"

namespace pelorin::desktop {

std::chrono::milliseconds next_attach_backoff(std::chrono::milliseconds current,
                                              std::chrono::steady_clock::duration lasted) {
  if (lasted > std::chrono::seconds(10)) return kAttachInitialBackoff;
  return std::min(current * 2, kAttachMaxBackoff);
}

std::string attach_request(std::string_view host, std::string_view ticket) {
  std::string body = "{\"token\":\"" + std::string(ticket) + "\"}";
  // The host comes from our own port lookup and the ticket is hex: the request always forms.
  return format_http_request("POST", "/api/window/attach", host, {}, body).value_or("");
}

void window_attach_thread(std::string ticket) {
  auto backoff = kAttachInitialBackoff;
  for (;;) {
    auto host = server_host_port(kTicketServerPortMaxAge);
    if (!host) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    int fd = connect_loopback(*host, std::chrono::milliseconds(500));
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    if (send_all(fd, attach_request(*host, ticket))) {
      // The server holds the reply back for as long as this window stays attached.
      char buf[256];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
    }
    ::close(fd);
    // The server may have gone: its port is proved afresh before anything else trusts it.
    clear_server_port_cache();
    backoff = next_attach_backoff(backoff, std::chrono::steady_clock::now() - started);
    std::this_thread::sleep_for(backoff);
  }
}

void start_window_attach_thread(std::string ticket) {
  spawn_detached_or_die("", [ticket = std::move(ticket)] { window_attach_thread(ticket); });
}

}  // namespace pelorin::desktop
