// The per-pty terminal screen model: an emulator terminal plus a compact history of
// older primary-screen rows, and the repaint text that rebuilds it in a client.
//
// Callers hold the pty's screen lock around every call. Faults inside the emulator
// surface as C++ exceptions (std::exception subclasses); callers catch them and
// replace the Screen with a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelorin::screen {

// Colour kinds of a CellStyle.
enum ColourKind : std::uint8_t { colour_default = 0, colour_indexed = 1, colour_direct = 2 };

// Attribute flags of a CellStyle.
enum StyleFlag : std::uint16_t {
  style_inverse = 0x1,
  style_bold = 0x2,
  style_underline = 0x4,
  style_hidden = 0x8,
  style_italic = 0x10,
  style_dim = 0x20,
  style_strikeout = 0x40,
};

// Colours and attributes of one cell. An indexed colour keeps its index in the first
// value byte; a direct colour keeps red, green and blue.
struct CellStyle {
  std::uint8_t fg_kind = colour_default;
  std::array<std::uint8_t, 3> fg_value{};
  std::uint8_t bg_kind = colour_default;
  std::array<std::uint8_t, 3> bg_value{};
  std::uint16_t flags = 0;

  bool is_default() const { return fg_kind == colour_default && bg_kind == colour_default && flags == 0; }
};

// Equal kinds, equal values where the kind uses them, equal flags.
bool same_fg(const CellStyle& a, const CellStyle& b);
bool same_bg(const CellStyle& a, const CellStyle& b);
bool operator==(const CellStyle& a, const CellStyle& b);

struct ScreenState;  // emulator, parser and compact history; see screen_state.h

// One pty's screen. Movable, not copyable.
class Screen {
 public:
  explicit Screen(std::unique_ptr<ScreenState> state);
  Screen(Screen&&) noexcept;
  Screen& operator=(Screen&&) noexcept;
  ~Screen();

  std::uint16_t cols() const;
  std::uint16_t rows() const;

  ScreenState& state() { return *state_; }
  const ScreenState& state() const { return *state_; }

 private:
  std::unique_ptr<ScreenState> state_;
};

// Largest size the model accepts in each dimension; new_screen and resize_screen
// throw std::invalid_argument for 0 or anything above it.
inline constexpr std::uint64_t kMaxScreenDimension = 4096;

// A fresh screen: empty grids, empty compact history.
Screen new_screen(std::uint64_t cols, std::uint64_t rows);

// Whether a feed leaves the screen settled: its history beyond the newest 40
// lines in compact form and no spare emulator rows held.
enum class Settle { now, later };

// Applies child output (raw bytes, any split) and moves old scrollback into the
// compact history. With Settle::later (more output is already waiting), history
// rows may stay in the emulator's form until a later feed settles or
// settle_screen runs; the screen reads the same either way.
void feed_screen(Screen& screen, std::string_view bytes, Settle settle = Settle::now);

// Settles the screen (see Settle); cheap when it is settled already.
void settle_screen(Screen& screen);

// Settles the screen, applies a new size (the primary grid is reflowed) and
// spills old scrollback.
void resize_screen(Screen& screen, std::uint64_t cols, std::uint64_t rows);

// The repaint text: written into a freshly reset terminal of the screen's size it
// reproduces the scrollback, the screen, the alternate screen when active, the
// cursor, the pen and the modes a client needs. When the text would pass its
// size cap, the oldest compact history is left out; history still in the
// emulator's form (an unsettled screen) is always included.
std::string snapshot_screen(const Screen& screen);

}  // namespace pelorin::screen
