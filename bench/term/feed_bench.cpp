// Feed throughput of the terminal emulator on one output stream:
//   term_feed_bench FILE COLS ROWS MIN_SECONDS
// Feeds the file into fresh terminals (1,000 lines of history) in 16 KiB
// pieces, as a pty pump delivers them, until MIN_SECONDS have passed, and
// prints {"bytes":..,"seconds":..,"rounds":..} for the fastest round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "term/terminal.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: term_feed_bench FILE COLS ROWS MIN_SECONDS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && data.empty()) {
    std::fprintf(stderr, "term_feed_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const int cols = std::atoi(argv[2]);
  const int rows = std::atoi(argv[3]);
  const double min_seconds = std::atof(argv[4]);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  double best = 1e30;
  int rounds = 0;
  std::size_t checksum = 0;
  do {
    pelorin::term::Terminal term(cols, rows, 1000);
    const auto t0 = Clock::now();
    for (std::size_t off = 0; off < data.size(); off += 16384) {
      term.feed(std::string_view(data).substr(off, 16384));
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    checksum += static_cast<std::size_t>(term.active().cursor().line + term.primary().history_size());
    best = std::min(best, s);
    ++rounds;
  } while (std::chrono::duration<double>(Clock::now() - start).count() < min_seconds || rounds < 3);
  std::printf("{\"bytes\":%zu,\"seconds\":%.6f,\"rounds\":%d,\"check\":%zu}\n", data.size(), best, rounds, checksum);
  return 0;
}
