/*
 * Reads JSON command lines and applies each one, in a fixed key order, to a single screen that
 * lasts across lines. "cols" with "rows" makes a new screen, "w" feeds bytes decoded from hex, "r"
 * resizes, and "snap" prints one JSON line holding the repaint text, the size and a plain-text
 * dump. Until a screen exists, every key but the sizes is ignored. A fault while feeding or
 * resizing replaces the screen instead of ending the run. Input ends at end of file or at the
 * first line that is not valid UTF-8.
 */
#include "broker/screen/screen_test_mode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen.h"
#include "broker/screen/screen_state.h"
#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"

namespace pelorin::screen {
namespace {

using Json = json::OrderedJson;

// Sizes given on the command stream are brought into these bounds so that a zero
// or huge size can neither fault the model nor exhaust memory.
constexpr std::uint64_t kMaxTestCols = 2000;
constexpr std::uint64_t kMaxTestRows = 1000;

// Clamps into [1, hi], so a zero size becomes 1 and 99999 columns become 2000.
std::uint64_t bound(std::uint64_t v, std::uint64_t hi) { return std::clamp<std::uint64_t>(v, 1, hi); }

// A JSON integer written without fraction or exponent and not negative.
std::optional<std::uint64_t> size_value(const Json& v) { return json::as_integer<std::uint64_t>(v); }

// Stored compact rows come first, then the grid's own scrollback at negative line numbers; `wraps`
// is filled in step, so index i of both arrays names the same line.
Json line_texts_and_wraps(const ScreenState& state, Json& wraps) {
  Json history = Json::array();
  wraps = Json::array();
  TextRow row;
  for (const CompactRow& compact : state.history) {
    decode_compact_row(compact, row);
    history.push_back(cells_to_text(row.cells));
    wraps.push_back(row.wrapped);
  }
  const term::Grid& grid = state.terminal.primary();
  for (int line = -grid.history_size(); line < 0; ++line) {
    read_row(grid, line, row);
    history.push_back(cells_to_text(row.cells));
    wraps.push_back(row.wrapped);
  }
  return history;
}

Json visible_lines(const term::Grid& grid) {
  Json lines = Json::array();
  TextRow row;
  for (int line = 0; line < grid.screen_lines(); ++line) {
    read_row(grid, line, row);
    lines.push_back(cells_to_text(row.cells));
  }
  return lines;
}

Json cursor_of(const term::Grid& grid) {
  const term::Cursor& c = grid.cursor();
  // A cursor waiting to wrap reports one past its column: ten characters in ten columns give [10,
  // 0].
  return Json::array({c.col + (c.pending_wrap ? 1 : 0), c.line});
}

Json dump_screen(const Screen& screen) {
  const ScreenState& state = screen.state();
  const term::Terminal& t = state.terminal;
  Json dump = Json::object();
  Json wraps;
  dump["history"] = line_texts_and_wraps(state, wraps);
  dump["historyWraps"] = std::move(wraps);
  dump["normal"] = visible_lines(t.primary());
  // Null unless the alternate screen is active.
  dump["alt"] = t.alternate_active() ? visible_lines(t.alternate()) : Json(nullptr);
  // "cursor" follows the active grid while "normalCursor" always reads the primary one, so the two
  // differ while the alternate screen is shown.
  dump["cursor"] = cursor_of(t.active());
  dump["normalCursor"] = cursor_of(t.primary());
  dump["origin"] = t.modes().origin;
  return dump;
}

void write_snap(const Screen& screen, std::FILE* stream) {
  Json out = Json::object();
  std::string snap;
  try {
    snap = snapshot_screen(screen);
  } catch (const std::exception& e) {
    // As for an attaching client: a fault while building gives an empty repaint text.
    std::fprintf(stderr, "snapshot error %s\n", e.what());
  }
  // On a build fault `snap` is still empty here, yet the line is printed in full.
  out["snap"] = std::move(snap);
  out["cols"] = screen.cols();
  out["rows"] = screen.rows();
  out["dump"] = dump_screen(screen);
  std::string text = json::dump(out);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed per answer so a driver on a pipe sees it before it writes its next line.
  std::fflush(stream);
}

void run_line(std::optional<Screen>& screen, const std::string& line, std::FILE* out) {
  auto value = json::parse<Json>(line);
  // Text that is not JSON, or JSON that is not an object, changes nothing.
  if (!value || !value->is_object()) return;  // only an object has keys to act on
  const Json& obj = *value;
  const Json* cols = json::member(obj, "cols");
  const Json* rows = json::member(obj, "rows");
  if (cols && rows) {
    auto c = size_value(*cols), r = size_value(*rows);
    // Both sizes must pass `size_value`; with 10.0 no screen is made. A valid pair replaces any
    // earlier screen.
    if (c && r) screen = new_screen(bound(*c, kMaxTestCols), bound(*r, kMaxTestRows));
  }
  // Without a screen even "snap" is ignored.
  if (!screen) return;
  if (auto w = json::get_string(obj, "w")) {
    try {
      feed_screen(*screen, text::decode_hex_pairs(*w));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "screen error %s; screen reset\n", e.what());
      // The reset keeps the old size but drops all content.
      screen = new_screen(screen->cols(), screen->rows());
    }
  }
  if (const Json* r = json::member(obj, "r"); r && r->is_array()) {
    // Missing or wrongly typed elements default separately: ["x", null] gives 80 by 24, and [30]
    // gives 30 by 24.
    std::uint64_t c = 80, rw = 24;
    if (r->size() > 0)
      if (auto v = size_value((*r)[0])) c = *v;
    if (r->size() > 1)
      if (auto v = size_value((*r)[1])) rw = *v;
    c = bound(c, kMaxTestCols);
    rw = bound(rw, kMaxTestRows);
    try {
      resize_screen(*screen, c, rw);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "screen error %s on resize; screen reset\n", e.what());
      // After a failed resize the new screen takes the requested size.
      screen = new_screen(c, rw);
    }
  }
  // Only a true boolean asks for output; an absent or false key prints nothing.
  if (json::get_bool(obj, "snap") == true) write_snap(*screen, out);
}

}  // namespace

int screen_test_main() {
  process::ignore_sigpipe();
  return screen_test_main(stdin, stdout);
}

int screen_test_main(std::FILE* in, std::FILE* out) {
  std::optional<Screen> screen;
  // Line by line as it arrives (a driver waits for each answer before it
  // writes the next line); a last line without its newline still counts.
  char* raw = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    // `getline` grows `raw` as needed; end of file or an error ends the loop.
    ssize_t n = ::getline(&raw, &capacity, in);
    if (n <= 0) break;
    std::string line(raw, static_cast<std::size_t>(n));
    // Strips the newline, then one carriage return before it.
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Invalid UTF-8 ends the whole run, not just this line.
    if (!utf8::is_valid(line)) break;
    run_line(screen, line, out);
  }
  std::free(raw);
  return 0;
}

}  // namespace pelorin::screen
