// Byte-level VT500-style escape sequence parser. It decodes UTF-8 first (an
// invalid byte becomes U+FFFD) and runs the state machine over the decoded
// characters, so that C1 controls arrive as their two-byte UTF-8 encodings (a
// lone 8-bit C1 byte is invalid UTF-8 and prints as U+FFFD). A handler receives the actions:
//   print(char32_t), print_ascii(const unsigned char*, size_t) for runs of
//   0x20..0x7E in the ground state, print_run(const char32_t*, size_t) for
//   runs of decoded text that hold other characters, execute(unsigned char) for C0/C1 controls,
//   esc_dispatch(const Sequence&), csi_dispatch(const Sequence&),
//   osc_dispatch(std::string_view).
// DCS, SOS, PM and APC strings are consumed and ignored.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin::term {

// Parameters of a CSI sequence: values with colon sub-parameters.
struct Sequence {
  static constexpr int kMaxParams = 32;
  static constexpr std::int32_t kMaxValue = 65535;
  std::int32_t value[kMaxParams];  // -1 when omitted
  bool sub[kMaxParams];            // true when value[i] follows value[i-1] after ':'
  int count = 0;
  char prefix = 0;  // private marker '?', '>', '<', '=' or 0
  char intermediates[2] = {0, 0};
  int intermediate_count = 0;
  char final = 0;

  // Parameter i (top-level ones only are counted by the callers that use
  // this), or `fallback` when missing or zero.
  std::int32_t get(int i, std::int32_t fallback) const {
    if (i >= count || value[i] <= 0) return fallback;
    return value[i];
  }
  char intermediate() const { return intermediate_count ? intermediates[0] : 0; }
};

// Index of the first byte at or after `j` that is not printable ASCII
// (0x20..0x7E), or n. Looks at 16 bytes at a time where SSE2 is there.
inline std::size_t printable_ascii_end(const unsigned char* p, std::size_t j, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (j + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    // Signed compare: bytes of 0x80 and up are negative, so below 0x20 too.
    const int bad = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    if (bad) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bad)));
    j += 16;
  }
#endif
  while (j < n && p[j] >= 0x20 && p[j] < 0x7F) ++j;
  return j;
}

class Parser {
 public:
  template <class Handler>
  void feed(const unsigned char* p, std::size_t n, Handler& h);

  // Back to the ground state with nothing pending.
  void reset() {
    state_ = State::ground;
    utf8_need_ = 0;
    osc_.clear();
  }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_passthrough,
    dcs_ignore,
    osc_string,
    string_ignore,  // SOS, PM, APC
  };
  static constexpr std::size_t kMaxOsc = 8192;

  template <class Handler>
  void advance(char32_t c, Handler& h);
  template <class Handler>
  std::size_t print_run(const unsigned char* p, std::size_t i, std::size_t n, Handler& h);
  template <class Handler>
  std::size_t csi_fast(const unsigned char* p, std::size_t j, std::size_t n, Handler& h);
  void clear_sequence() {
    seq_.count = 0;
    seq_.prefix = 0;
    seq_.intermediate_count = 0;
    param_overflow_ = false;
  }
  void collect(char c) {
    if (seq_.intermediate_count < 2) seq_.intermediates[seq_.intermediate_count++] = c;
  }
  void param_digit(char c);
  void param_separator(bool colon);
  // A byte after the parameters and intermediates: a final byte dispatches,
  // DEL is ignored, anything else spoils the sequence.
  template <class Handler>
  void csi_end(char32_t c, Handler& h) {
    if (c >= 0x40 && c <= 0x7E) {
      seq_.final = static_cast<char>(c);
      state_ = State::ground;
      h.csi_dispatch(seq_);
    } else if (c != 0x7F) {
      state_ = State::csi_ignore;
    }
  }

  State state_ = State::ground;
  Sequence seq_{};
  bool param_overflow_ = false;
  std::string osc_;
  bool osc_overflow_ = false;
  char32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
  unsigned char utf8_lower_ = 0x80, utf8_upper_ = 0xBF;
};

inline void Parser::param_digit(char c) {
  if (param_overflow_) return;
  if (seq_.count == 0) {
    seq_.count = 1;
    seq_.value[0] = -1;
    seq_.sub[0] = false;
  }
  std::int32_t& v = seq_.value[seq_.count - 1];
  if (v < 0) v = 0;
  v = v * 10 + (c - '0');
  if (v > Sequence::kMaxValue) v = Sequence::kMaxValue;
}

inline void Parser::param_separator(bool colon) {
  if (param_overflow_) return;
  if (seq_.count == 0) {  // an empty first parameter
    seq_.count = 1;
    seq_.value[0] = -1;
    seq_.sub[0] = false;
  }
  if (seq_.count >= Sequence::kMaxParams) {
    param_overflow_ = true;  // further parameters are dropped; the ones so far still count
    return;
  }
  seq_.value[seq_.count] = -1;
  seq_.sub[seq_.count] = colon;
  ++seq_.count;
}

template <class Handler>
void Parser::feed(const unsigned char* p, std::size_t n, Handler& h) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (utf8_need_ > 0) {
      if (b >= utf8_lower_ && b <= utf8_upper_) {
        utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
        utf8_lower_ = 0x80;
        utf8_upper_ = 0xBF;
        ++i;
        if (--utf8_need_ == 0) advance(utf8_cp_, h);
        continue;
      }
      // Truncated sequence: replace it and look at this byte afresh.
      utf8_need_ = 0;
      utf8_lower_ = 0x80;
      utf8_upper_ = 0xBF;
      advance(0xFFFD, h);
      continue;
    }
    if (b < 0x80) {
      if (state_ == State::ground) {
        if (b >= 0x20 && b < 0x7F) {
          const std::size_t j = printable_ascii_end(p, i + 1, n);
          h.print_ascii(p + i, j - i);
          i = j;
          continue;
        }
        if (b == 0x1B && i + 1 < n && p[i + 1] == '[') {
          i = csi_fast(p, i + 2, n, h);
          continue;
        }
      }
      advance(b, h);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence in the buffer is decoded at once; a sequence
    // split between calls goes through the byte-wise decoder above.
    int len = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      ++i;
      advance(0xFFFD, h);
      continue;
    }
    if (state_ == State::ground) {
      const std::size_t used = print_run(p, i, n, h);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    if (i + static_cast<std::size_t>(len) <= n) {
      int k = 1;
      for (; k < len; ++k) {
        const unsigned char c = p[i + static_cast<std::size_t>(k)];
        if (c < lower || c > upper) break;
        cp = (cp << 6) | (c & 0x3F);
        lower = 0x80;
        upper = 0xBF;
      }
      i += static_cast<std::size_t>(k);
      if (k < len) {
        advance(0xFFFD, h);  // the byte that broke the sequence is looked at afresh
      } else if (state_ == State::ground && cp >= 0xA0) {
        h.print(cp);
      } else {
        advance(cp, h);
      }
      continue;
    }
    ++i;
    utf8_need_ = len - 1;
    utf8_cp_ = cp;
    utf8_lower_ = lower;
    utf8_upper_ = upper;
  }
}

// Decodes a run of printable text (whole UTF-8 sequences of U+00A0 and up,
// and printable ASCII) starting at `i` and hands it to the handler in one
// call. Stops before anything else. Returns the number of bytes used.
template <class Handler>
std::size_t Parser::print_run(const unsigned char* p, std::size_t i, std::size_t n, Handler& h) {
  constexpr std::size_t kRun = 256;
  char32_t run[kRun];
  std::size_t k = 0;
  const std::size_t start = i;
  while (i < n && k < kRun) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) break;
      run[k++] = b;
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len;
    // Three-byte sequences first: most of the wide characters (CJK,
    // fullwidth forms) take three bytes.
    if ((b & 0xF0) == 0xE0 && i + 2 < n && ((p[i + 1] | (p[i + 2] << 8)) & 0xC0C0) == 0x8080) {
      cp = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;  // overlong or surrogate: the slow path replaces it
      len = 3;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = (static_cast<char32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
               (p[i + 3] & 0xC0) == 0x80) {
      cp = (static_cast<char32_t>(b & 0x07) << 18) | (static_cast<char32_t>(p[i + 1] & 0x3F) << 12) |
           (static_cast<char32_t>(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (cp < 0x10000 || cp > 0x10FFFF) break;
      len = 4;
    } else {
      break;
    }
    if (cp < 0xA0) break;  // C1 controls take the state machine
    run[k++] = cp;
    i += len;
  }
  if (k > 0) h.print_run(run, k);
  return i - start;
}

// Parses a CSI sequence whose "ESC [" ended at `j` in one tight loop. When
// the sequence is unusual or runs past the buffer, the state machine takes
// over where the loop stopped. Returns the index after what was consumed.
template <class Handler>
std::size_t Parser::csi_fast(const unsigned char* p, std::size_t j, std::size_t n, Handler& h) {
  clear_sequence();
  bool any = false;  // something after "ESC [" was taken
  if (j < n && p[j] >= 0x3C && p[j] <= 0x3F) {
    seq_.prefix = static_cast<char>(p[j++]);
    any = true;
  }
  // Parameters, counted in a local; -1 marks an empty one. Each round of
  // the loop takes one parameter and the separator after it.
  int count = 0;
  if (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';' || p[j] == ':')) {
    any = true;
    bool colon = false;  // the separator before this parameter was ':'
    for (;;) {
      std::int32_t v = -1;
      unsigned char c;
      if (j < n && (c = p[j]) >= '0' && c <= '9') {
        // The whole number in a register; a number cut by the end of the
        // buffer continues digit by digit in the state machine.
        v = c - '0';
        while (++j < n && (c = p[j]) >= '0' && c <= '9') {
          v = std::min<std::int32_t>(v * 10 + (c - '0'), Sequence::kMaxValue);
        }
      }
      seq_.value[count] = v;
      seq_.sub[count] = colon;
      ++count;
      if (j >= n || (p[j] != ';' && p[j] != ':')) break;
      if (count >= Sequence::kMaxParams) {
        // More parameters than are kept: the state machine drops the rest.
        seq_.count = count;
        param_overflow_ = true;
        state_ = State::csi_param;
        return j + 1;
      }
      colon = p[j] == ':';
      ++j;
    }
  }
  seq_.count = count;
  if (j < n && p[j] >= 0x40 && p[j] <= 0x7E) {
    seq_.final = static_cast<char>(p[j]);
    state_ = State::ground;
    h.csi_dispatch(seq_);
    return j + 1;
  }
  state_ = any ? State::csi_param : State::csi_entry;
  while (j < n && p[j] >= 0x20 && p[j] <= 0x2F) {
    collect(static_cast<char>(p[j++]));
    state_ = State::csi_intermediate;
  }
  if (j < n && p[j] >= 0x40 && p[j] <= 0x7E) {
    seq_.final = static_cast<char>(p[j]);
    state_ = State::ground;
    h.csi_dispatch(seq_);
    return j + 1;
  }
  return j;
}

template <class Handler>
void Parser::advance(char32_t c, Handler& h) {
  // Transitions from any state.
  if (c == 0x18 || c == 0x1A) {  // CAN, SUB: abort the sequence
    state_ = State::ground;
    return;
  }
  if (c == 0x1B) {
    if (state_ == State::osc_string) h.osc_dispatch(osc_);
    clear_sequence();
    state_ = State::escape;
    return;
  }
  if (c >= 0x80 && c <= 0x9F) {
    if (state_ == State::osc_string) h.osc_dispatch(osc_);
    switch (c) {
      case 0x90: clear_sequence(); state_ = State::dcs_entry; return;
      case 0x9B: clear_sequence(); state_ = State::csi_entry; return;
      case 0x9D: osc_.clear(); osc_overflow_ = false; state_ = State::osc_string; return;
      case 0x98: case 0x9E: case 0x9F: state_ = State::string_ignore; return;
      case 0x9C: state_ = State::ground; return;
      default: state_ = State::ground; h.execute(static_cast<unsigned char>(c)); return;
    }
  }

  switch (state_) {
    case State::ground:
      if (c < 0x20 || c == 0x7F) {
        if (c != 0x7F) h.execute(static_cast<unsigned char>(c));
      } else {
        h.print(c);
      }
      return;

    case State::escape:
      if (c < 0x20) { h.execute(static_cast<unsigned char>(c)); return; }
      if (c >= 0x20 && c <= 0x2F) { collect(static_cast<char>(c)); state_ = State::escape_intermediate; return; }
      switch (c) {
        case '[': clear_sequence(); state_ = State::csi_entry; return;
        case ']': osc_.clear(); osc_overflow_ = false; state_ = State::osc_string; return;
        case 'P': clear_sequence(); state_ = State::dcs_entry; return;
        case 'X': case '^': case '_': state_ = State::string_ignore; return;
        case 0x7F: return;
        default: break;
      }
      if (c <= 0x7E) {
        seq_.final = static_cast<char>(c);
        h.esc_dispatch(seq_);
      }
      state_ = State::ground;
      return;

    case State::escape_intermediate:
      if (c < 0x20) { h.execute(static_cast<unsigned char>(c)); return; }
      if (c <= 0x2F) { collect(static_cast<char>(c)); return; }
      if (c <= 0x7E) {
        seq_.final = static_cast<char>(c);
        h.esc_dispatch(seq_);
      }
      if (c != 0x7F) state_ = State::ground;
      return;

    case State::csi_entry:
    case State::csi_param:
      if (c < 0x20) { h.execute(static_cast<unsigned char>(c)); return; }
      if (c >= '0' && c <= '9') { param_digit(static_cast<char>(c)); state_ = State::csi_param; return; }
      if (c == ';' || c == ':') { param_separator(c == ':'); state_ = State::csi_param; return; }
      if (c >= 0x3C && c <= 0x3F) {
        if (state_ == State::csi_entry) { seq_.prefix = static_cast<char>(c); state_ = State::csi_param; }
        else state_ = State::csi_ignore;
        return;
      }
      if (c >= 0x20 && c <= 0x2F) { collect(static_cast<char>(c)); state_ = State::csi_intermediate; return; }
      csi_end(c, h);
      return;

    case State::csi_intermediate:
      if (c < 0x20) { h.execute(static_cast<unsigned char>(c)); return; }
      if (c >= 0x20 && c <= 0x2F) { collect(static_cast<char>(c)); return; }
      csi_end(c, h);
      return;

    case State::csi_ignore:
      if (c < 0x20) { h.execute(static_cast<unsigned char>(c)); return; }
      if (c >= 0x40 && c <= 0x7E) state_ = State::ground;
      return;

    case State::dcs_entry:
    case State::dcs_param:
    case State::dcs_intermediate:
      if (c < 0x20 || c == 0x7F) return;
      if (c >= 0x40 && c <= 0x7E) { state_ = State::dcs_passthrough; return; }
      if (c >= 0x20 && c <= 0x2F) { state_ = State::dcs_intermediate; return; }
      if (c >= 0x30 && c <= 0x3F && state_ != State::dcs_intermediate) { state_ = State::dcs_param; return; }
      state_ = State::dcs_ignore;
      return;

    case State::dcs_passthrough:
    case State::dcs_ignore:
    case State::string_ignore:
      return;  // ended by ST (ESC \ or 0x9C), CAN or SUB

    case State::osc_string:
      if (c == 0x07) {
        h.osc_dispatch(osc_);
        state_ = State::ground;
        return;
      }
      if (c < 0x20) return;
      if (osc_.size() >= kMaxOsc) {
        osc_overflow_ = true;
        return;
      }
      if (c < 0x80) {
        osc_.push_back(static_cast<char>(c));
      } else {
        // The content matters only as presence/absence of a hyperlink target.
        osc_.push_back('?');
      }
      return;
  }
}

}  // namespace pelorin::term
