// pelorin-broker: the terminal broker, its screen test harness and its pty helper mode.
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

  raise_open_files_limit();
  std::error_code ec;
  auto own_path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) pelorin::broker::stop_abnormally("own path", ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return pelorin::broker::run_server(own_path.string());
}
