#include "term/terminal.h"

#include <stdexcept>

namespace pelorin::term {

struct Terminal::State {
  State(int cols, int lines, std::size_t limit) : primary(cols, lines, limit), alternate(cols, lines, 0) {}
  Grid primary;
  Grid alternate;
  bool alt_active = false;
  Modes modes;
  CharsetState charsets;
  CursorShape shape = CursorShape::Block;
  bool blink = false;
  std::uint64_t generation = 0;
};

Terminal::Terminal(int columns, int lines, std::size_t scrollback_limit)
    : state_(std::make_unique<State>(columns, lines, scrollback_limit)) {}
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::feed(std::string_view) {}
void Terminal::resize(int, int) {}
int Terminal::columns() const { return state_->primary.columns(); }
int Terminal::lines() const { return state_->primary.screen_lines(); }
const Grid& Terminal::primary() const { return state_->primary; }
const Grid& Terminal::alternate() const { return state_->alternate; }
const Grid& Terminal::active() const { return state_->alt_active ? state_->alternate : state_->primary; }
bool Terminal::alternate_active() const { return state_->alt_active; }
const Modes& Terminal::modes() const { return state_->modes; }
const CharsetState& Terminal::charsets() const { return state_->charsets; }
CursorShape Terminal::cursor_shape() const { return state_->shape; }
bool Terminal::cursor_blink() const { return state_->blink; }
const Cell& Terminal::pen() const { return active().cursor().template_cell; }
std::uint64_t Terminal::history_generation() const { return state_->generation; }
std::size_t Terminal::scrollback_limit() const { return state_->primary.scrollback_limit(); }
void Terminal::set_scrollback_limit(std::size_t limit) { state_->primary.set_scrollback_limit(limit); }
void Terminal::erase_history() {
  state_->primary.clear_history();
  ++state_->generation;
}

}  // namespace pelorin::term
