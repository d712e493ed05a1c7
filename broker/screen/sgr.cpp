/*
 * Turns the difference between two cell styles into select-graphic-rendition parameters and writes
 * them, and other control sequences, as ESC [ ... text. sgr_diff compares foreground, background
 * and flags; push_colour picks the shortest form for a changed colour and push_toggle emits only
 * the flags that changed. The collected SgrParams are then rendered by append_sgr or format_sgr.
 * When the target is the default style, a single 0 replaces everything.
 */
#include "broker/screen/sgr.h"

#include <charconv>

namespace pelorin::screen {
namespace {

// Indexes 0..7 map to base+i, 8..15 to bright_base+i-8, and the rest to the 256-colour form
// base+8;5;i. For example, foreground index 9 gives 90+9-8 = 91, and index 196 gives 38;5;196.
void push_colour(SgrParams& p, std::uint8_t kind, const std::array<std::uint8_t, 3>& value, std::uint8_t base,
                 std::uint8_t bright_base) {
  switch (kind) {
    case colour_indexed: {
      std::uint8_t i = value[0];
      if (i < 8) {
        p.push(static_cast<std::uint8_t>(base + i));
      } else if (i < 16) {
        p.push(static_cast<std::uint8_t>(bright_base + i - 8));
      } else {
        p.push(static_cast<std::uint8_t>(base + 8));
        p.push(5);
        p.push(i);
      }
      break;
    }
    case colour_direct:
      p.push(static_cast<std::uint8_t>(base + 8));
      p.push(2);
      p.push(value[0]);
      p.push(value[1]);
      p.push(value[2]);
      break;
    // Any other kind is the default colour: 39 for the foreground, 49 for the background.
    default:
      p.push(static_cast<std::uint8_t>(base + 9));
      break;
  }
}

void push_toggle(SgrParams& p, std::uint16_t new_flags, std::uint16_t old_flags, std::uint16_t flag, std::uint8_t on,
                 std::uint8_t off) {
  if ((new_flags & flag) != (old_flags & flag)) p.push((new_flags & flag) ? on : off);
}

}  // namespace

SgrParams sgr_diff(const CellStyle& n, const CellStyle& o) {
  SgrParams p;
  bool fg_same = same_fg(n, o);
  bool bg_same = same_bg(n, o);
  bool flags_same = n.flags == o.flags;
  if (fg_same && bg_same && flags_same) return p;
  // Going back to the default from a non-default style costs one 0, which resets both colours and
  // every flag at once.
  if (n.is_default() && !o.is_default()) {
    p.push(0);
    return p;
  }
  // At most 18 parameters are pushed: 5 per direct colour twice, 1 for inverse, 3 for bold and
  // dim, and 4 for the other toggles. This fits the array of 24.
  if (!fg_same) push_colour(p, n.fg_kind, n.fg_value, 30, 90);
  if (!bg_same) push_colour(p, n.bg_kind, n.bg_value, 40, 100);
  if (!flags_same) {
    std::uint16_t nf = n.flags, of = o.flags;
    push_toggle(p, nf, of, style_inverse, 7, 27);
    bool bold_dropped = (of & style_bold) && !(nf & style_bold);
    bool dim_dropped = (of & style_dim) && !(nf & style_dim);
    if (bold_dropped || dim_dropped) {
      // 22 clears both, so whichever the new style keeps is set again.
      p.push(22);
      if (nf & style_bold) p.push(1);
      if (nf & style_dim) p.push(2);
    } else {
      if ((nf & style_bold) && !(of & style_bold)) p.push(1);
      if ((nf & style_dim) && !(of & style_dim)) p.push(2);
    }
    push_toggle(p, nf, of, style_underline, 4, 24);
    push_toggle(p, nf, of, style_hidden, 8, 28);
    push_toggle(p, nf, of, style_italic, 3, 23);
    push_toggle(p, nf, of, style_strikeout, 9, 29);
  }
  return p;
}

void append_sgr(std::string& out, const SgrParams& params) {
  out += "\x1b[";
  char buf[4];
  // Each value is a uint8_t of at most three digits, so the four-byte buffer holds it.
  for (std::uint8_t i = 0; i < params.count; ++i) {
    if (i) out += ';';
    auto r = std::to_chars(buf, buf + sizeof buf, params.values[i]);
    out.append(buf, r.ptr);
  }
  out += 'm';
}

std::string format_sgr(const SgrParams& params) {
  std::string out;
  append_sgr(out, params);
  return out;
}

void append_csi(std::string& out, std::uint64_t n, char letter) {
  out += "\x1b[";
  // The 24 bytes hold the 20 digits of the largest uint64_t.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
  out += letter;
}

}  // namespace pelorin::screen
