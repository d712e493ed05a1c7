// Fuzz target over the emulator's parser, the screen model, the repaint text and
// resizing. Input: two bytes of initial size, then records:
//   0xFF c r   resize to (1 + c % 160) x (1 + r % 60)
//   0xFE       build the repaint text and read every row out
//   n < 0xFE   feed the next n + 1 bytes
// A fault the model reports as an exception is answered as the broker does: a
// fresh screen. Anything else (a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen.h"
#include "broker/screen/screen_state.h"

namespace {

using namespace pelorin::screen;

std::uint64_t cols_from(std::uint8_t b) { return 1 + b % 160; }
std::uint64_t rows_from(std::uint8_t b) { return 1 + b % 60; }

void read_everything(const Screen& screen) {
  const ScreenState& state = screen.state();
  Row row;
  std::size_t total = 0;
  for (const CompactRow& compact : state.history) {
    compact.decode(row);
    total += cells_to_text(row.cells).size();
  }
  const pelorin::term::Terminal& t = state.terminal;
  for (const pelorin::term::Grid* grid : {&t.primary(), &t.alternate()}) {
    if (grid == &t.alternate() && !t.alternate_active()) continue;  // not part of the repaint
    for (int line = -grid->history_size(); line < grid->screen_lines(); ++line) {
      read_row(*grid, line, row);
      if (row.cells.size() != static_cast<std::size_t>(grid->columns())) __builtin_trap();
      total += cells_to_text(row.cells).size();
    }
  }
  std::string text = snapshot_screen(screen);
  if (total > 0 && text.empty()) __builtin_trap();  // written rows must reach the repaint
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::optional<Screen> screen = new_screen(cols_from(data[0]), rows_from(data[1]));
  std::size_t pos = 2;
  while (pos < size) {
    std::uint8_t op = data[pos++];
    try {
      if (op == 0xFF) {
        if (pos + 2 > size) break;
        resize_screen(*screen, cols_from(data[pos]), rows_from(data[pos + 1]));
        pos += 2;
      } else if (op == 0xFE) {
        read_everything(*screen);
      } else {
        std::size_t n = std::min<std::size_t>(op + 1u, size - pos);
        feed_screen(*screen, std::string_view(reinterpret_cast<const char*>(data + pos), n));
        pos += n;
      }
    } catch (const std::exception&) {
      screen = new_screen(screen->cols(), screen->rows());
    }
  }
  read_everything(*screen);
  return 0;
}
