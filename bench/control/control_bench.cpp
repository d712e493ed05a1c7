// Round trip of a waited helper launch through the control socket, against
// what it wraps: spawning the same executable and waiting for it directly.
// Prints both times and their ratio (target: the socket within 2x).
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "common/process.h"
#include "desktop/server/control.h"
#include "desktop/server/loopback.h"
#include "common/unix_socket.h"

namespace fs = std::filesystem;
using namespace pelorin;

namespace {

// Temporary home created by main: it holds the helpers directory and the control socket's paths,
// and is removed after the run.
fs::path g_home;
fs::path g_helper;

int connect_socket(const fs::path& path) {
  return pelorin::unix_socket::connect_to(path.native());
}

// Sends one request line to launch Trivial.app with no arguments and collects the reply; an empty
// result means the connect failed, which main uses to tell that the server is not listening yet.
std::string control_round_trip(const fs::path& socket) {
  int fd = connect_socket(socket);
  if (fd < 0) return {};
  desktop::send_all(fd, "{\"helper\":\"Trivial.app\",\"args\":[]}\n");
  std::string reply;
  char buf[256];
  // Reads until the peer closes or errors, so the reply is complete only when the server closes
  // the connection after answering.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

void bm_control_socket_waited_launch(benchmark::State& state) {
  auto socket = desktop::control_paths(g_home.string()).socket;
  for (auto _ : state) {
    auto reply = control_round_trip(socket);
    // Only this exact reply counts as success; anything else marks the benchmark as errored, with
    // the reply in the message.
    if (reply != "{\"code\":0,\"ok\":true}\n") state.SkipWithError(("unexpected reply: " + reply).c_str());
  }
}

// Baseline: the same copied executable, spawned and waited for in this process, with no socket in
// between.
void bm_direct_spawn_and_wait(benchmark::State& state) {
  process::SpawnOptions options;
  options.program = g_helper.string();
  for (auto _ : state) {
    auto child = process::spawn(options);
    if (!child || !process::wait_for(*child)) state.SkipWithError("spawn failed");
  }
}

BENCHMARK(bm_control_socket_waited_launch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bm_direct_spawn_and_wait)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by run name, so a later run with the same name replaces the earlier time.
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  process::ignore_sigpipe();
  std::string pattern = (fs::temp_directory_path() / "pelorin-bench-XXXXXX").string();
  g_home = ::mkdtemp(pattern.data());
  // Lays the helper out inside a Trivial.app bundle under the helpers directory that is handed to
  // the server thread.
  auto macos = g_home / "helpers" / "Trivial.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  g_helper = macos / "trivial";
  fs::copy_file(TRIVIAL_HELPER, g_helper);
  std::thread([] { desktop::control_server_thread(g_home.string(), g_home / "helpers"); }).detach();
  auto socket = desktop::control_paths(g_home.string()).socket;
  // Polls for up to 500 tries, 10 ms apart (about 5 s); if the server never answers, the
  // benchmarks still run and report errors.
  for (int i = 0; i < 500 && control_round_trip(socket).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double via_socket = reporter.times["BM_ControlSocketWaitedLaunch/real_time"];
  double direct = reporter.times["BM_DirectSpawnAndWait/real_time"];
  // A name missing from the map reads as 0 through operator[], so the ratio prints only when both
  // times were recorded.
  if (via_socket > 0 && direct > 0) {
    std::printf("\ncontrol socket round trip / direct spawn and wait: %.2fx (target: within 2x)\n", via_socket / direct);
  }
  benchmark::Shutdown();
  fs::remove_all(g_home);
  return 0;
}
