// Times the speaker watcher's full scan of the running meeting windows and one
// re-walk of the hot elements it found, over AT-SPI, in this process.
// Usage: pelorin-speakers-scan-bench <rules file> <rounds>
// Prints one line: {"nodes":N,"scanMs":mean,"hotMs":mean}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/files.h"
#include "helpers/speakers/atspi_meeting_source.h"
#include "helpers/speakers/scan.h"

int main(int argc, char** argv) {
  using namespace pelorin;
  using Clock = std::chrono::steady_clock;
  if (argc < 3) return 2;
  auto text = files::read_all(argv[1]);
  if (!text) return 2;
  speakers::Rules rules = speakers::load_rules(*json::parse(*text));
  int rounds = std::atoi(argv[2]);
  speakers::AtspiMeetingSource source;
  speakers::Speakers s{rules, source, helpers::real_clock()};
  speakers::look(s);  // warm-up: connects and asks for web content once
  double scan_ms = 0, hot_ms = 0;
  std::int64_t nodes = 0;
  for (int i = 0; i < rounds; ++i) {
    s.quiet_windows.clear();
    auto t0 = Clock::now();
    auto result = speakers::look(s);
    auto t1 = Clock::now();
    source.forget_reads();  // as each tick of the watch does
    speakers::Seen seen;
    for (std::size_t h = 0; h < result.seen.hot.size() && h < 40; ++h) {
      speakers::walk(rules, {result.seen.hot[h]}, rules.apps[0], seen.nodes + 300, seen);
    }
    auto t2 = Clock::now();
    nodes = result.seen.nodes;
    scan_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    hot_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::printf("{\"nodes\":%lld,\"scanMs\":%.3f,\"hotMs\":%.3f}\n", static_cast<long long>(nodes), scan_ms / rounds,
              hot_ms / rounds);
  s.switches.put_back(source);
  return 0;
}
