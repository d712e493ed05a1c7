// pelorin-broker: the terminal broker, its screen test harness and its pty helper mode.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "broker/log_line.h"
#include "broker/pty_helper.h"
#include "broker/screen/screen_test_mode.h"
#include "broker/server.h"
#include "broker/version.h"

namespace {

constexpr rlim_t kOpenFilesTarget = 10240;

// Raises the soft open-files limit towards 10240 (never above the hard limit,
// never lowering it); failures are ignored.
void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t target = std::min(limit.rlim_max, kOpenFilesTarget);
  if (target > limit.rlim_cur) {
    limit.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Every thread of the broker allocates from the one main heap. By default the
// allocator gives each of the up to 64 threads (two a pty) a heap of its own,
// so the emulator rows, history rows and messages that one pty's threads free
// are never reused by another's: with many ptys flooding, every pty grows its
// own heap and the process faults in about twice the memory it holds (the rows
// a settled screen gives back go unused while the next busy screen takes fresh
// pages). Most allocations of the output path come from the per-thread caches
// or from buffers that are reused, so the shared heap's lock is seldom contended.
void share_one_heap() { (void)::mallopt(M_ARENA_MAX, 1); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty()) {
    if (arguments[0] == "--version") {
      std::fputs((std::string(pelorin::broker::kVersionText) + "\n").c_str(), stdout);
      return 0;
    }
    if (arguments[0] == "--screen-test") return pelorin::screen::screen_test_main();
    if (arguments[0] == "--pelorin-pty-helper") {
      pelorin::broker::pty_helper_main(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
  }

  share_one_heap();
  raise_open_files_limit();
  std::error_code ec;
  auto own_path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) pelorin::broker::stop_abnormally("own path", ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return pelorin::broker::run_server(own_path.string());
}
