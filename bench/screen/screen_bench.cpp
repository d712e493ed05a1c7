// Measures the screen model on a byte stream: the time of one repaint snapshot
// (median of several) and the heap bytes that the screen holds once the stream is
// fed. Prints one JSON object; bench.mjs compares it with the reference terminal.
//
//   screen_bench STREAM_FILE COLS ROWS [ITERATIONS]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "broker/screen/screen.h"
#include "broker/screen/screen_state.h"
#include "common/files.h"

using namespace pelorin::screen;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: screen_bench STREAM_FILE COLS ROWS [ITERATIONS]\n");
    return 2;
  }
  auto stream = pelorin::files::read_all(argv[1]);
  if (!stream) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto cols = std::strtoull(argv[2], nullptr, 10);
  const auto rows = std::strtoull(argv[3], nullptr, 10);
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 20;

  const std::size_t heap_before = mallinfo2().uordblks;
  std::optional<Screen> screen = new_screen(cols, rows);
  feed_screen(*screen, *stream);
  const std::size_t heap_bytes = mallinfo2().uordblks - heap_before;

  std::vector<double> times;
  std::size_t snapshot_bytes = 0;
  snapshot_bytes = snapshot_screen(*screen).size();  // warm-up
  for (int i = 0; i < iterations; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string text = snapshot_screen(*screen);
    auto end = std::chrono::steady_clock::now();
    snapshot_bytes = text.size();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  const std::size_t history =
      screen->state().history.size() + static_cast<std::size_t>(screen->state().terminal.primary().history_size());
  std::printf("{\"snapshotMs\":%.4f,\"snapshotBytes\":%zu,\"heapBytes\":%zu,\"historyLines\":%zu}\n",
              times[times.size() / 2], snapshot_bytes, heap_bytes, history);
  return 0;
}
