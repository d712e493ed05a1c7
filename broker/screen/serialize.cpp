#include "broker/screen/serialize.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "broker/screen/sgr.h"

namespace pelorin::screen {
namespace {

const TextCell kDefaultCell{};

const TextCell& cell_or_default(const TextRow& row, std::size_t i) { return i < row.cells.size() ? row.cells[i] : kDefaultCell; }

bool has_text_or_second_column(const TextCell& c) { return !c.text.empty() || c.width == 0; }

// Whether an empty cell in style `a` looks like one in style `b`: the same
// background, and where either draws on blanks, the same style.
bool same_look_on_blank(const CellStyle& a, const CellStyle& b) {
  if (!same_bg(a, b)) return false;
  return !(shows_on_blank(a) || shows_on_blank(b)) || a == b;
}

// Serializes one row at a time with one row of look-ahead.
class RowWriter {
 public:
  RowWriter(SerializerState& state, std::string& out) : s_(state), out_(out) {}

  // `next` is row r + 1 (absent for the last row).
  void write_cells(TextRow& row, std::size_t r, const TextRow* next) {
    // The client's cursor, and whether the row writes text or an erase (so is
    // not left out as a trailing empty row), kept locally while the cells go by.
    Position cursor = s_.cursor;
    bool kept = false;
    for (std::size_t c = 0, end = misaligned_ ? write_end_ : row.cells.size(); c < end; ++c) {
      TextCell& cell = row.cells[c];
      if (cell.width == 0) continue;
      if (cell.text.empty()) {
        // An empty cell whose style draws on blanks (a leading spacer left by
        // an underlined double-width character) shows only where written: an
        // erase or a cursor move leaves a plain blank. The leading spacer that
        // the client makes itself when the next row runs on is left to it.
        if (shows_on_blank(cell.style) && !(c + 1 == row.cells.size() && spacer_runs_on(row, next))) {
          cell.text.assign(1, ' ');
        } else if (same_bg(cell.style, s_.current)) {
          s_.blank_run += cell.width;
          continue;
        }
      }
      SgrParams d = sgr_diff(cell.style, s_.current);
      if (cell.text.empty() || !d.empty()) {
        kept |= flush_blank_run();
        cursor = {r, c};
        // A change on a blank cell that the client already shows in its
        // background writes nothing there: it does not keep the row.
        kept |= !cell.text.empty() || !same_bg(cell.style, s_.erase);
        append_sgr(out_, d);
        s_.current = cell.style;
        s_.style_position = {r, c};
        if (cell.text.empty()) {
          s_.blank_run += cell.width;
          continue;
        }
      }
      flush_blank_run();
      out_ += cell.text;
      cursor = {r, c + cell.width};
      kept = true;
    }
    s_.cursor = cursor;
    if (kept) s_.last_text = cursor;
    if (misaligned_) follow_client_wraps(row);
  }

  // History rows stored at another width than the client's (before a resize)
  // do not line up with the client's columns: the client's cursor may wait at its
  // right margin after a row's last text, where an erase would remove that text.
  // A row of such a line, and every row that continues it, is written up to its
  // last text only (the cells after it are blanks), and a wrapped one runs on.
  // A line of its own whose text ends inside the client's width keeps the
  // background of its blanks after it (an erase with a colour), up to that width.
  // Spaces the program wrote count as text there (the client wraps a line at
  // its written cells, as the emulator's reflow does): blanks before the row's
  // written end are written as spaces.
  void begin_row(TextRow& row) {
    misaligned_ = misaligned_line_ || row.cells.size() != s_.cols;
    own_line_fits_ = false;
    write_end_ = row.cells.size();
    if (!misaligned_) return;
    const std::size_t written = std::min(row.written_cells, row.cells.size());
    for (std::size_t c = 0; c < written; ++c) {
      TextCell& cell = row.cells[c];
      if (cell.blank && cell.text.empty()) cell.text.assign(1, ' ');
    }
    std::size_t end = row.cells.size();
    while (end > 0 && row.cells[end - 1].text.empty()) --end;
    while (end < row.cells.size() && row.cells[end].width == 0) ++end;  // the second column of a last wide character
    write_end_ = end;
    if (misaligned_line_ || row.wrapped || end >= s_.cols) return;
    // A line of its own that fits: its cells up to the client's width, those
    // past its stored width default blanks, as the emulator widened it. Blanks
    // the client already shows in their background need no writing.
    own_line_fits_ = true;
    if (row.cells.size() < s_.cols && !same_bg(s_.erase, kDefaultCell.style)) row.cells.resize(s_.cols);
    std::size_t coloured = std::min(row.cells.size(), s_.cols);
    while (coloured > end && same_bg(row.cells[coloured - 1].style, s_.erase)) --coloured;
    write_end_ = coloured;
  }

  // A blank run still pending at the end of row r is erased with the current
  // background when that differs from what the client shows there.
  void finish_row_text(const TextRow& row) {
    if (s_.blank_run > 0 && !same_bg(s_.current, s_.erase)) {
      append_csi(out_, s_.blank_run, 'X');
      // The erase writes this row (with the cursor where it stands), so the row
      // must not be cut off as a trailing empty row.
      s_.last_text = s_.cursor;
    }
    if (misaligned_ && !row.wrapped && !own_line_fits_) erase_rewrapped_tail();
  }

  // The separator after row r; `next` is row r + 1 (absent for the last row).
  void write_separator(const TextRow& row, std::size_t r, const TextRow* next) {
    if (next) {
      if (!row.wrapped) {
        new_client_line();
        out_ += "\r\n";
        s_.cursor = {r + 1, 0};
      } else if (!misaligned_) {
        // The client wraps at its margin: with the next character when the row
        // runs on (in the same background), or with a filler.
        if (runs_on(row, *next))
          new_client_line();
        else
          forced_soft_wrap(row, r);
      }
    }
    misaligned_line_ = row.wrapped && misaligned_;
    s_.blank_run = 0;
  }

  // The text of such a character in a misaligned row becomes: the character
  // in the default pen (the client wraps with it), back over it, and again in
  // its own style, which is the current one whenever text is written. After
  // begin_row.
  void wrap_past_margins(TextRow& row) const {
    if (!misaligned_) return;
    std::size_t col = client_col_;
    for (std::size_t c = 0; c < write_end_; ++c) {
      TextCell& cell = row.cells[c];
      if (cell.width == 0) continue;
      const bool wraps = client_wraps_before(cell, col);
      if (wraps && wraps_past_margin(cell, col)) {
        std::string text;
        append_sgr(text, sgr_diff(CellStyle{}, cell.style));
        text += cell.text;
        text += "\x1b[2D";
        append_sgr(text, sgr_diff(cell.style, CellStyle{}));
        cell.text.insert(0, text);
      }
      col = (wraps ? 0 : col) + cell.width;
    }
  }

 private:
  // Whether the client, writing `cell` of a misaligned row from column `col`,
  // wraps first: a character that does not fit.
  bool client_wraps_before(const TextCell& cell, std::size_t col) const {
    return !cell.text.empty() && col + cell.width > s_.cols && col > 0;
  }

  // A double-width character in a style that the client wraps from its last
  // column (`col`, before a wrap): the client clears the cell it skips in the
  // current pen, where the emulator's reflow leaves a default blank.
  bool wraps_past_margin(const TextCell& cell, std::size_t col) const {
    return col + 1 == s_.cols && !cell.style.is_default();
  }

  // Moves the client's cursor over the pending blank run, erasing it first
  // where the client shows another background; returns whether it erased.
  bool flush_blank_run() {
    std::size_t n = s_.blank_run;
    if (n == 0) return false;
    const bool erase = !same_bg(s_.current, s_.erase);
    if (erase) append_csi(out_, n, 'X');
    append_csi(out_, n, 'C');
    s_.blank_run = 0;
    return erase;
  }

  // The client's cursor moves to its next line; from its last screen row on the
  // move scrolls, and the new line shows the background drawn with at that moment.
  void new_client_line() {
    if (client_line_ + 1 >= s_.screen_rows) s_.erase = s_.current;
    ++client_line_;
    client_col_ = 0;
  }

  // The client's wraps inside the cells just written of a row that does not
  // line up with its columns: a character that does not fit wraps it first,
  // drawn with that character's style, whose background a scroll then shows.
  // (Blanks are written only in a row that fits, and rows that line up wrap
  // only at their ends, see write_separator.)
  void follow_client_wraps(const TextRow& row) {
    for (std::size_t c = 0; c < write_end_; ++c) {
      const TextCell& cell = row.cells[c];
      if (cell.width == 0) continue;
      if (client_wraps_before(cell, client_col_)) {
        if (client_line_ + 1 >= s_.screen_rows)
          s_.erase = wraps_past_margin(cell, client_col_) ? CellStyle{} : cell.style;
        ++client_line_;
        client_col_ = 0;
      }
      client_col_ += cell.width;
    }
  }

  // The last client row of a line that the client wrapped itself ends at its
  // text; the emulator's reflow leaves default blanks after it, where the
  // client shows the background of its own wrap or line feed.
  void erase_rewrapped_tail() {
    if (client_col_ >= s_.cols || same_bg(s_.erase, kDefaultCell.style)) return;
    CellStyle tail = s_.current;
    tail.bg_kind = kDefaultCell.style.bg_kind;
    tail.bg_value = kDefaultCell.style.bg_value;
    const SgrParams d = sgr_diff(tail, s_.current);
    if (!d.empty()) append_sgr(out_, d);
    s_.current = tail;
    append_csi(out_, s_.cols - client_col_, 'X');
  }

  // Whether the client, printing on at its right margin, continues the wrapped
  // row into the next one exactly as the model shows it.
  bool runs_on(const TextRow& row, const TextRow& next) const {
    const std::size_t n = row.cells.size();
    const TextCell& last = n >= 1 ? row.cells[n - 1] : kDefaultCell;
    const TextCell& first = cell_or_default(next, 0);
    const bool wide_first = first.width == 2 && !first.text.empty();
    if (!(s_.blank_run == 0 || (s_.blank_run == 1 && wide_first))) return false;
    if (!same_bg(last.style, first.style)) return false;
    if (has_text_or_second_column(last)) return true;
    return spacer_runs_on(row, &next);
  }

  // Whether the wrapped row ends in a leading spacer that the client makes
  // itself, as the model shows it, when it prints the next row's double-width
  // first character at its margin after the row's text: in the pen of that
  // character.
  bool spacer_runs_on(const TextRow& row, const TextRow* next) const {
    const std::size_t n = row.cells.size();
    if (!next || !row.wrapped || misaligned_ || n < 2) return false;
    const TextCell& last = row.cells[n - 1];
    const TextCell& before_last = row.cells[n - 2];
    const TextCell& first = cell_or_default(*next, 0);
    return last.text.empty() && first.width == 2 && !first.text.empty() && has_text_or_second_column(before_last) &&
           same_bg(before_last.style, last.style) && same_look_on_blank(last.style, first.style);
  }

  // A filler makes the client wrap at its right margin; the first erase removes
  // the filler that landed in the next row, the second repairs the blank cells
  // of the wrapped row that the filler overwrote. On a client of one row the
  // wrap scrolls the wrapped row into its history, out of reach of a repair:
  // there the blank cells (already erased, see finish_row_text) are passed
  // over, and the last one, which only printing leaves waiting to wrap, is
  // written as a space.
  void forced_soft_wrap(const TextRow& row, std::size_t r) {
    const std::size_t p = s_.blank_run;
    const std::size_t n = row.cells.size();
    if (p > 0 && s_.screen_rows == 1) {
      if (p > 1) append_csi(out_, p - 1, 'C');
      out_ += " -\x1b[1D\x1b[1X";
    } else {
      out_.append(p + 1, '-');
      out_ += "\x1b[1D\x1b[1X";
    }
    if (p > 0 && s_.screen_rows > 1) {
      out_ += "\x1b[A";
      if (n > p) append_csi(out_, n - p, 'C');
      append_csi(out_, p, 'X');
      if (n > p) append_csi(out_, n - p, 'D');
      out_ += "\x1b[B";
    }
    new_client_line();
    s_.last_text = s_.cursor = {r + 1, 0};
  }

  SerializerState& s_;
  std::string& out_;
  bool misaligned_ = false;       // the current row does not line up with the client's columns
  bool misaligned_line_ = false;  // the line that the current row continues did not
  bool own_line_fits_ = false;    // a misaligned row that is a line of its own inside the client's width
  std::size_t write_end_ = 0;     // cells of the current row to write
  std::size_t client_line_ = 0;   // the client's cursor line, counted from the first row written
  std::size_t client_col_ = 0;    // its column in a misaligned line (the column count: waiting to wrap)
};

}  // namespace

std::optional<WaitCell> wait_cell_of(const TextRow& row, std::size_t cols) {
  if (cols == 0 || row.cells.size() != cols) return std::nullopt;
  WaitCell wait;
  wait.col = cols - 1;
  if (row.cells[wait.col].width == 0 && wait.col > 0) --wait.col;
  const TextCell& cell = row.cells[wait.col];
  wait.style = cell.style;
  wait.text = cell.text.empty() || wait.col + cell.width != cols ? " " : cell.text;
  return wait;
}

std::string serialize_rows(SerializerState& state, std::size_t n, RowSource& source, std::size_t cursor_line,
                           std::size_t cursor_col, const CellStyle& pen) {
  std::string out;
  // text_end[r]: length of the output after row r's text (before its separator).
  std::vector<std::size_t> text_end(n, 0);
  RowWriter writer(state, out);
  TextRow current, next;
  // The client's cursor and style after the text of the last row that holds
  // written text: where it stands when the rows after it are left out.
  Position cut_cursor;
  CellStyle cut_style;
  // A cursor waiting to wrap is put there by printing a cell of its row again.
  const bool waits = state.cols > 0 && cursor_col >= state.cols;
  std::optional<WaitCell> wait;
  if (n > 0) source.fetch(0, current);
  for (std::size_t r = 0; r < n; ++r) {
    const bool has_next = r + 1 < n;
    if (has_next) source.fetch(r + 1, next);
    // The client waits to wrap at the start of a row that continues the line,
    // where a move over an empty first cell (a blank, or a leading spacer left by
    // the emulator's reflow) would end the wait in the wrong row: it is written.
    if (state.previous_wrapped && !current.cells.empty() && current.cells[0].width == 1 &&
        current.cells[0].text.empty())
      current.cells[0].text.assign(1, ' ');
    state.previous_wrapped = current.wrapped;
    writer.begin_row(current);
    writer.wrap_past_margins(current);
    writer.write_cells(current, r, has_next ? &next : nullptr);
    if (waits && r == cursor_line) wait = wait_cell_of(current, state.cols);
    writer.finish_row_text(current);
    text_end[r] = out.size();
    if (state.last_text.row == r) {
      cut_cursor = state.cursor;
      cut_style = state.current;
    }
    writer.write_separator(current, r, has_next ? &next : nullptr);
    std::swap(current, next);
  }

  Position reference;
  if (n <= state.screen_rows) {
    reference = cut_cursor;
    state.current = cut_style;
    if (n > 0) out.resize(text_end[std::min(n - 1, state.last_text.row)]);
  } else {
    reference = state.cursor;
    if (n > 0) out.resize(text_end[n - 1]);
  }

  const auto dy = static_cast<std::int64_t>(cursor_line) - static_cast<std::int64_t>(reference.row);
  if (dy != 0 || cursor_col != reference.col) {
    const std::size_t last_col = state.cols > 0 ? state.cols - 1 : 0;
    const std::size_t col = wait ? wait->col : cursor_col;
    const auto dx = static_cast<std::int64_t>(col) - static_cast<std::int64_t>(std::min(reference.col, last_col));
    if (dy > 0) append_csi(out, static_cast<std::uint64_t>(dy), 'B');
    if (dy < 0) append_csi(out, static_cast<std::uint64_t>(-dy), 'A');
    if (dx > 0) append_csi(out, static_cast<std::uint64_t>(dx), 'C');
    if (dx < 0) append_csi(out, static_cast<std::uint64_t>(-dx), 'D');
    // Waiting to wrap after the last column, the client ends the wait only on a
    // move; one column forward stops at the margin, where the cursor belongs.
    if (dy == 0 && dx == 0 && reference.col > last_col) append_csi(out, 1, 'C');
    if (wait) {
      const SgrParams d = sgr_diff(wait->style, state.current);
      if (!d.empty()) append_sgr(out, d);
      state.current = wait->style;
      out += wait->text;
    }
  }

  SgrParams d = sgr_diff(pen, state.current);
  if (!d.empty()) append_sgr(out, d);
  return out;
}

}  // namespace pelorin::screen
