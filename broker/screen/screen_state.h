// Internal state of a Screen: the emulator terminal and the compact history of
// primary-screen rows that were moved out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "broker/screen/compact_row.h"
#include "broker/screen/screen.h"
#include "term/terminal.h"

namespace pelorin::screen {

// History lines a screen keeps in all.
inline constexpr std::size_t kHistoryLimit = 4000;
// History rows the emulator's primary grid may hold between spills.
inline constexpr std::size_t kEmulatorScrollbackLimit = 1064;
// History rows left in the emulator after a spill.
inline constexpr std::size_t kRowsKeptInEmulator = 40;
// Rows of the compact history (so 4,000 history lines with the 40 above).
inline constexpr std::size_t kCompactHistoryLimit = kHistoryLimit - kRowsKeptInEmulator;
// Bounds of one feed window. The history spill runs after each window, so one
// window must not add more history rows than the emulator keeps (1,064): at most
// 256 line feeds, and at most 768 rows of wrapped text (768 bytes per column),
// which matters only on screens narrower than 22 columns.
inline constexpr std::size_t kFeedWindowBytes = 16384;
inline constexpr std::size_t kFeedWindowLineFeeds = 256;
inline constexpr std::size_t kFeedWindowWrappedRows = 768;
// While more output is known to follow, a screen of up to 256 columns lets its
// emulator hold the whole history (at most a million cells, 16 MB) instead of
// spilling: rows that scroll through all 4,000 lines before the output stops are
// then never encoded. Wider screens spill after every window.
inline constexpr std::size_t kDeferredHistoryCells = kHistoryLimit * 256;
// Cells that the emulators of all deferring screens of the process may hold
// together (32 MB): a flood on a few ptys keeps the saving, while many ptys
// flooding at once spill as they go, so that each adds its compact history to
// the memory, not a whole history of emulator rows.
inline constexpr std::size_t kDeferredCellsBudget = 2 * kDeferredHistoryCells;

// The part of the budget still free.
std::size_t deferred_cells_available();

struct ScreenState {
  ScreenState(int cols, int rows) : terminal(cols, rows, kEmulatorScrollbackLimit) {}
  ~ScreenState();
  ScreenState(const ScreenState&) = delete;
  ScreenState& operator=(const ScreenState&) = delete;

  term::Terminal terminal;
  std::deque<CompactRow> history;  // oldest first
  // The oldest compact row continues a line whose earlier rows are gone (left
  // the history at its limit, or scrolled off before it began).
  bool history_continues = false;
  std::uint64_t generation = 0;    // the terminal's history generation at the last spill
  // The emulator holds up to kHistoryLimit history rows of its own (see
  // kDeferredHistoryCells) until the screen settles; their cells are taken
  // from kDeferredCellsBudget meanwhile.
  bool deferring = false;
  std::size_t deferred_cells = 0;
  // No unsettled feed since the screen last settled: the next one starts a
  // burst, and only then may the screen take cells of the budget. A burst that
  // began spilling keeps spilling when another screen's cells come free:
  // taking them so late would only fill a fresh emulator history, soon freed,
  // instead of the compact rows it already has (with many ptys flooding, the
  // budget passes on each time one of them ends its burst).
  bool settled = true;
};

// Moves primary history beyond the newest 40 lines into the compact history,
// encoding only the rows that stay within the history limit.
void history_spill(ScreenState& state);

}  // namespace pelorin::screen
