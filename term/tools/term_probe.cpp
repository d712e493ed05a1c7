// term-probe: feeds a byte stream to the terminal emulator and prints the
// resulting state as one JSON object, for comparing with another terminal.
//
// Input (standard input, one JSON object):
//   {"cols": 80, "rows": 24, "scrollback": 1000,
//    "steps": [{"w": "<hex bytes>"}, {"r": [cols, rows]}, ...]}
// Output: {"cols", "rows", "alt", "cursor": [x, y], "cursorVisible",
//   "modes": {...}, "screen": [row...], "normal": [text...] (primary screen
//   text while the alternate screen is shown), "history": [text...],
//   "historyWrapped": [bool...]}, where a row is {"text", "wrapped", "cells"}
//   and cells are [text, width, style] with style "fg/bg/flags".
// The cursor x is the column plus one while a wrap is pending.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "term/terminal.h"

namespace {

using nlohmann::ordered_json;
using pelorin::term::Cell;
using pelorin::term::Colour;
using pelorin::term::Grid;
using pelorin::term::Row;
using pelorin::term::Style;
namespace attr = pelorin::term::attr;

std::string colour_text(const Colour& c) {
  char buf[16];
  switch (c.kind) {
    case Colour::kIndexed:
      std::snprintf(buf, sizeof buf, "p%u", c.index());
      return buf;
    case Colour::kRgb:
      std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
      return buf;
    default: return "d";
  }
}

// A cell inside a hyperlink reads as underlined, as clients draw it.
std::string style_text(const Style& s, bool hyperlink) {
  std::string flags;
  if (s.has(attr::kBold)) flags += 'b';
  if (s.has(attr::kDim)) flags += 'd';
  if (s.has(attr::kItalic)) flags += 'i';
  if (s.has(attr::kUnderlineMask) || hyperlink) flags += 'u';
  if (s.has(attr::kBlink)) flags += 'k';
  if (s.has(attr::kInverse)) flags += 'r';
  if (s.has(attr::kHidden)) flags += 'h';
  if (s.has(attr::kStrikethrough)) flags += 's';
  if (s.has(attr::kOverline)) flags += 'o';
  return colour_text(s.fg) + "/" + colour_text(s.bg) + "/" + flags;
}

// The row as text: each cell's characters, an empty cell as a space, up to
// the last cell that holds a character.
std::string row_text(const Row& row) {
  int end = row.size();
  while (end > 0 && row[end - 1].empty()) --end;
  std::string out;
  for (int c = 0; c < end; ++c) {
    const Cell& cell = row[c];
    if (cell.wide_spacer()) continue;
    if (cell.empty()) out.push_back(' ');
    else row.append_text(c, out);
  }
  return out;
}

ordered_json row_json(const Row& row) {
  ordered_json cells = ordered_json::array();
  for (int c = 0; c < row.size(); ++c) {
    const Cell& cell = row[c];
    std::string text;
    row.append_text(c, text);
    const int width = cell.wide_spacer() ? 0 : cell.wide() ? 2 : 1;
    cells.push_back(ordered_json::array({text, width, style_text(cell.style, cell.hyperlink())}));
  }
  return ordered_json{{"text", row_text(row)}, {"wrapped", row.wrapped()}, {"cells", cells}};
}

}  // namespace

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto request = ordered_json::parse(input, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    std::cerr << "term-probe: standard input is not a JSON object\n";
    return 2;
  }
  try {
    pelorin::term::Terminal term(request.value("cols", 80), request.value("rows", 24), request.value("scrollback", 1000));
    if (request.contains("steps") && request["steps"].is_array()) {
      for (const auto& step : request["steps"]) {
        if (step.contains("w") && step["w"].is_string()) term.feed(pelorin::text::decode_hex_pairs(step["w"].get<std::string>()));
        if (step.contains("r") && step["r"].is_array() && step["r"].size() == 2) {
          term.resize(step["r"][0].get<int>(), step["r"][1].get<int>());
        }
      }
    }
    const Grid& active = term.active();
    const Grid& primary = term.primary();
    const auto& m = term.modes();
    const char* mouse = m.mouse_motion ? "any" : m.mouse_drag ? "drag" : m.mouse_click ? "vt200" : "none";
    ordered_json out{
        {"cols", term.columns()},
        {"rows", term.lines()},
        {"alt", term.alternate_active()},
        {"cursor", {active.cursor().col + (active.cursor().pending_wrap ? 1 : 0), active.cursor().line}},
        {"cursorVisible", m.cursor_visible},
        {"modes",
         {{"applicationCursorKeys", m.application_cursor},
          {"applicationKeypad", m.application_keypad},
          {"bracketedPaste", m.bracketed_paste},
          {"insert", m.insert},
          {"origin", m.origin},
          {"sendFocus", m.focus_reporting},
          {"wraparound", m.autowrap},
          {"mouse", mouse}}},
    };
    ordered_json screen = ordered_json::array();
    for (int y = 0; y < active.screen_lines(); ++y) screen.push_back(row_json(active.row(y)));
    out["screen"] = screen;
    ordered_json normal = ordered_json::array();
    if (term.alternate_active()) {
      for (int y = 0; y < primary.screen_lines(); ++y) normal.push_back(row_text(primary.row(y)));
    }
    out["normal"] = normal;
    ordered_json history = ordered_json::array(), wraps = ordered_json::array();
    for (int y = -primary.history_size(); y < 0; ++y) {
      history.push_back(row_text(primary.row(y)));
      wraps.push_back(primary.row(y).wrapped());
    }
    out["history"] = history;
    out["historyWrapped"] = wraps;
    std::cout << out.dump() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "term-probe: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
