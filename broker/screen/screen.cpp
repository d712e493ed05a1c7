#include "broker/screen/screen.h"

#include <stdexcept>

#include "broker/screen/screen_state.h"

namespace pelorin::screen {

bool same_fg(const CellStyle& a, const CellStyle& b) {
  if (a.fg_kind != b.fg_kind) return false;
  if (a.fg_kind == colour_indexed) return a.fg_value[0] == b.fg_value[0];
  if (a.fg_kind == colour_direct) return a.fg_value == b.fg_value;
  return true;
}

bool same_bg(const CellStyle& a, const CellStyle& b) {
  if (a.bg_kind != b.bg_kind) return false;
  if (a.bg_kind == colour_indexed) return a.bg_value[0] == b.bg_value[0];
  if (a.bg_kind == colour_direct) return a.bg_value == b.bg_value;
  return true;
}

bool operator==(const CellStyle& a, const CellStyle& b) {
  return a.flags == b.flags && same_fg(a, b) && same_bg(a, b);
}

Screen::Screen(std::unique_ptr<ScreenState> state) : state_(std::move(state)) {}
Screen::Screen(Screen&&) noexcept = default;
Screen& Screen::operator=(Screen&&) noexcept = default;
Screen::~Screen() = default;

std::uint16_t Screen::cols() const { return state_->cols; }
std::uint16_t Screen::rows() const { return state_->rows; }

static void check_size(std::uint64_t cols, std::uint64_t rows) {
  if (cols == 0 || rows == 0 || cols > max_screen_dimension || rows > max_screen_dimension)
    throw std::invalid_argument("screen size out of range");
}

Screen new_screen(std::uint64_t cols, std::uint64_t rows) {
  check_size(cols, rows);
  auto state = std::make_unique<ScreenState>();
  state->cols = static_cast<std::uint16_t>(cols);
  state->rows = static_cast<std::uint16_t>(rows);
  return Screen(std::move(state));
}

void feed_screen(Screen&, std::string_view) {}

void resize_screen(Screen& screen, std::uint64_t cols, std::uint64_t rows) {
  check_size(cols, rows);
  screen.state().cols = static_cast<std::uint16_t>(cols);
  screen.state().rows = static_cast<std::uint16_t>(rows);
}

std::string snapshot_screen(const Screen&) { return {}; }

}  // namespace pelorin::screen
