// Test driver: runs the desktop core without a window so that end-to-end tests
// and benchmarks can drive it with real processes. Never part of a bundle.
//
//   choose-ports                 prints the port decision as JSON
//   host-port                    prints this user's server "127.0.0.1:P" or "none"
//   start-server <resources>     starts the server as the shell does and keeps running
//   attach <ticket>              keeps the window attach request open for ever
//   http <method> <path> [body] [header-name header-value]
//                                one request; prints the body, exit 1 for none
//   control <helpers folder>     serves the control socket under $HOME
//   control-bundle               the same with the helpers folder of the bundle the driver runs from
//   peer-check <socket path>     accepts one connection and prints "ours" or "refused"
//   guard <url> <go file>        the navigation guard's answer ("allowed" or "denied") for
//                                <url> now and again once <go file> exists
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/process.h"
#include "desktop/server/control.h"
#include "desktop/server/http_client.h"
#include "desktop/server/page_access.h"
#include "desktop/server/portfinder.h"
#include "desktop/server/server_supervisor.h"
#include "desktop/system_paths.h"
#include "desktop/server/window_attach.h"
#include "common/unix_socket.h"

namespace {

using namespace pelorin::desktop;

[[noreturn]] void run_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int usage() {
  std::fputs("usage: pelorin-desktop-core-driver <command> ...\n", stderr);
  return 2;
}

int peer_check(const char* path) {
  auto addr = pelorin::unix_socket::address_of(path);
  if (!addr) return 1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 4) != 0) return 1;
  ::chmod(path, 0777);
  std::puts("listening");
  std::fflush(stdout);
  int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  std::puts(pelorin::unix_socket::peer_runs_as(c, ::getuid()) ? "ours" : "refused");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pelorin::process::ignore_sigpipe();
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "choose-ports") {
    auto c = choose_server_ports();
    std::printf("{\"broker_port\":%u,\"kind\":%u,\"port\":%u}\n", c.broker_port, c.kind, c.port);
    return 0;
  }
  if (command == "host-port") {
    auto host = server_host_port();
    std::puts(host ? host->c_str() : "none");
    return 0;
  }
  if (command == "start-server" && argc == 3) {
    start_server(argv[2]);
    run_forever();
  }
  if (command == "attach" && argc == 3) window_attach_thread(argv[2]);
  if (command == "http" && argc >= 4) {
    std::string body = argc >= 5 ? argv[4] : "";
    std::optional<std::string> reply;
    if (argc >= 7) {
      reply = http_request(argv[2], argv[3], {{argv[5], argv[6]}}, body);
    } else {
      reply = http_simple(argv[2], argv[3], body);
    }
    if (!reply) return 1;
    std::fwrite(reply->data(), 1, reply->size(), stdout);
    return 0;
  }
  if (command == "control" && argc == 3) {
    control_server_thread(home_variable(), argv[2]);
    return 1;  // the socket could not be set up
  }
  if (command == "control-bundle") {
    auto exe = own_executable_path();
    auto helpers = exe ? helpers_folder_for_executable(*exe) : std::nullopt;
    if (!helpers) {
      std::fputs("not running from a bundle with a helpers folder\n", stderr);
      return 1;
    }
    control_server_thread(home_variable(), *helpers);
    return 1;
  }
  if (command == "peer-check" && argc == 3) return peer_check(argv[2]);
  if (command == "guard" && argc == 4) {
    auto answer = [&] {
      std::puts(is_allowed_navigation(argv[2]) ? "allowed" : "denied");
      std::fflush(stdout);
    };
    answer();
    while (::access(argv[3], F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer();
    return 0;
  }
  return usage();
}
