// Resize rules (as the web terminal that clients render with, so that a
// client that resizes along shows the same lines):
// - Lines are removed from or added to the screen first. Shrinking removes
//   the lines below the cursor, then moves lines from the top into the
//   history; growing pulls history lines back while the cursor is on the last
//   line, else adds blank lines at the bottom.
// - Then every wrapped line of the primary grid is joined and wrapped again
//   at the new width, except the line that holds the cursor (the program
//   that draws it redraws it), which is only cut or padded. Trailing cells
//   without a character are not carried over to the rewrapped rows.
// - A double-width character that no longer fits at the end of a row moves
//   to the next row and leaves a leading spacer.
// - New lines and cells are blank with default attributes.
#include "term/reflow.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pelorin::term {
namespace {

bool is_blank_row(const Row& row) {
  if (row.wrapped()) return false;
  for (const Cell& c : row.cells()) {
    if (!(c == Cell{})) return false;
  }
  return true;
}

// Cuts or pads a row to `columns`; a double-width character whose second
// column is cut off is blanked.
void fit_row(Row& row, int columns) {
  const int old = row.size();
  auto& v = row.cell_vector();
  v.resize(static_cast<std::size_t>(columns), Cell{});
  if (columns < old) {
    row.forget_combining(columns, old);
    if (v.back().wide()) {
      v.back() = Cell{};
      row.forget_combining(columns - 1, columns);
    }
  }
}

// Change of the number of screen lines, before any reflow.
void change_lines(Grid& grid, std::vector<Row>& all, int& history, int& cursor_line, int old_lines,
                  int lines, int columns) {
  if (lines > old_lines) {
    for (int added = 0; added < lines - old_lines; ++added) {
      const int screen_rows = old_lines + added;
      if (history > 0 && cursor_line == screen_rows - 1) {
        --history;
        ++cursor_line;
      } else {
        all.emplace_back(columns);
      }
    }
  } else {
    for (int removed = 0; removed < old_lines - lines; ++removed) {
      const int screen_rows = old_lines - removed;
      if (cursor_line < screen_rows - 1) {
        all.pop_back();
      } else {
        ++history;
        --cursor_line;
      }
    }
  }
  (void)grid;
}

struct Piece {
  Cell cell;
  std::u32string combining;
};

}  // namespace

int written_length(const Row& row, int end) {
  int n = end;
  while (n > 0) {
    const Cell& c = row[n - 1];
    if (!c.empty() || c.wide_spacer()) break;
    --n;
  }
  // A spacer without its character (cut earlier) does not count.
  if (n > 0 && row[n - 1].wide_spacer() && (n < 2 || !row[n - 2].wide())) --n;
  return n;
}

void resize_alternate(Grid& grid, int columns, int lines) {
  Cursor cursor = grid.cursor();
  const int old_cols = grid.columns();
  const int old_lines = grid.screen_lines();
  std::vector<Row> all = grid.take_lines();
  int history = 0;
  change_lines(grid, all, history, cursor.line, old_lines, lines, old_cols);
  if (history > 0) all.erase(all.begin(), all.begin() + history);  // no history on this grid
  for (auto& row : all) fit_row(row, columns);
  grid.replace_lines(std::move(all), columns, lines);
  if (cursor.pending_wrap && columns > old_cols) cursor.col = old_cols;
  cursor.pending_wrap = false;
  cursor.col = std::min(cursor.col, columns - 1);
  cursor.line = std::clamp(cursor.line, 0, lines - 1);
  grid.cursor() = cursor;
}

void resize_primary(Grid& grid, int columns, int lines) {
  Cursor cursor = grid.cursor();
  const int old_cols = grid.columns();
  const int old_lines = grid.screen_lines();
  int history = grid.history_size();
  std::vector<Row> all = grid.take_lines();
  change_lines(grid, all, history, cursor.line, old_lines, lines, old_cols);
  if (cursor.pending_wrap && columns > old_cols) cursor.col = old_cols;
  cursor.pending_wrap = false;
  cursor.col = std::min(cursor.col, columns - 1);

  const int cursor_abs = history + cursor.line;
  int new_cursor_abs = cursor_abs;
  const std::size_t old_total = all.size();
  std::vector<Row> out;
  if (columns == old_cols) {
    out = std::move(all);
  } else {
    out.reserve(all.size() + all.size() / 4);
    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i < all.size()) {
      std::size_t end = i;
      while (end + 1 < all.size() && all[end].wrapped()) ++end;
      const bool holds_cursor = cursor_abs >= static_cast<int>(i) && cursor_abs <= static_cast<int>(end);
      const bool single_fits = end == i && written_length(all[i], all[i].size()) <= columns;
      if (holds_cursor || single_fits) {
        if (holds_cursor) new_cursor_abs = static_cast<int>(out.size()) + (cursor_abs - static_cast<int>(i));
        for (std::size_t k = i; k <= end; ++k) {
          fit_row(all[k], columns);
          out.push_back(std::move(all[k]));
        }
        i = end + 1;
        continue;
      }
      // Join the group's cells.
      pieces.clear();
      for (std::size_t k = i; k <= end; ++k) {
        const Row& row = all[k];
        int len = written_length(row, row.size());
        if (k < end) {
          len = row.size();
          // A leading spacer before a double-width character that moved on is not content.
          if (len > 0 && row[len - 1].leading_spacer()) --len;
          else if (len > 0 && row[len - 1].empty() && all[k + 1].size() > 0 && all[k + 1][0].wide()) --len;
        }
        for (int c = 0; c < len; ++c) {
          Piece p{row[c], {}};
          if (p.cell.has_combining()) p.combining = std::u32string(row.combining(c));
          pieces.push_back(std::move(p));
        }
      }
      // Wrap them again at the new width.
      Row cur(columns);
      int col = 0;
      auto flush = [&](bool wrapped) {
        cur.set_wrapped(wrapped);
        out.push_back(std::move(cur));
        cur = Row(columns);
        col = 0;
      };
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        if (piece.cell.wide_spacer()) continue;  // placed with its character
        const int w = piece.cell.wide() ? 2 : 1;
        if (col + w > columns) {
          if (w == 2 && col == columns - 1 && columns >= 2) {
            Cell spacer;
            spacer.flags = cell_flag::kLeadingSpacer;
            cur.at(col) = spacer;
          }
          flush(true);
        }
        if (w == 2 && columns < 2) continue;
        cur.at(col) = piece.cell;
        for (char32_t cp : piece.combining) cur.add_combining(col, cp);
        if (w == 2) {
          Cell spacer = piece.cell;
          spacer.ch = 0;
          spacer.flags = static_cast<std::uint8_t>((piece.cell.flags & cell_flag::kHyperlink) | cell_flag::kWideSpacer);
          cur.at(col + 1) = spacer;
        }
        col += w;
      }
      flush(false);
      i = end + 1;
    }
  }

  // Lines added above the cursor use up blank lines below it while there is
  // no history yet; otherwise the screen is the last `lines` lines.
  if (out.size() > old_total && history == 0) {
    std::size_t extra = out.size() - old_total;
    while (extra > 0 && static_cast<int>(out.size()) - 1 > new_cursor_abs && is_blank_row(out.back()) &&
           static_cast<int>(out.size()) > lines) {
      out.pop_back();
      --extra;
    }
  }
  while (static_cast<int>(out.size()) < lines) out.emplace_back(columns);
  const int new_history = static_cast<int>(out.size()) - lines;
  cursor.line = std::clamp(new_cursor_abs - new_history, 0, lines - 1);
  grid.replace_lines(std::move(out), columns, lines);
  grid.cursor() = cursor;
}

}  // namespace pelorin::term
