#include "broker/json_text.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.h"

namespace pelorin::broker {
namespace {

// For each byte: 0 when it is copied as it is, else the character after the
// backslash ('u' for the \u00xx form).
constexpr std::array<char, 256> kEscapeTable = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape = kEscapeTable[byte];
  if (escape != 'u') {
    const char pair[2] = {'\\', escape};
    out.append(pair, 2);
    return;
  }
  const char six[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(six, 6);
}

// Index of the first byte at or after `i` that is not copied as it stands
// into a JSON string of valid text: a control character, a quote, a
// backslash, or a byte of 0x80 and above (which starts a sequence to check).
std::size_t plain_end(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compare: bytes of 0x80 and up are negative, so below 0x20 too.
    const __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

// Appends the quoted JSON string of the lossy decoding of `bytes`; returns the
// number of bytes at the end that form an incomplete sequence (not consumed).
std::size_t append_decoded(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Room for the escapes of typical output (a line end takes two more bytes,
  // an escape character five), so that the text is rarely copied again.
  out.reserve(out.size() + n + n / 4 + 2);
  out.push_back('"');
  std::size_t run_start = 0;  // start of the bytes copied in one go
  std::size_t i = 0;
  std::size_t left = 0;
  while ((i = plain_end(p, i, n)) < n) {
    if (p[i] < 0x80) {
      out.append(bytes.data() + run_start, i - run_start);
      append_escape(out, p[i]);
      run_start = ++i;
      continue;
    }
    const utf8::SequenceAt seq = utf8::sequence_at(p + i, n - i);
    if (seq.valid) {
      i += static_cast<std::size_t>(seq.length);
      continue;
    }
    out.append(bytes.data() + run_start, i - run_start);
    if (seq.incomplete) {
      left = n - i;
      run_start = i = n;
      break;
    }
    out.append(kReplacement);
    i += static_cast<std::size_t>(seq.length);
    run_start = i;
  }
  out.append(bytes.data() + run_start, i - run_start);
  out.push_back('"');
  return left;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run_start = 0;
  for (std::size_t i = 0; (i = plain_end(p, i, text.size())) < text.size(); ++i) {
    if (p[i] >= 0x80) continue;  // part of a character: copied
    out.append(text.data() + run_start, i - run_start);
    append_escape(out, p[i]);
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

bool JsonTextStream::append(std::string& out, std::string_view piece) {
  const std::size_t size_before = out.size();
  std::size_t left;
  if (carry_.empty()) {
    left = append_decoded(out, piece);
    carry_.assign(piece.substr(piece.size() - left));
  } else {
    // Rare: a sequence split between two pieces is decoded whole.
    std::string joined = carry_ + std::string(piece);
    left = append_decoded(out, joined);
    carry_.assign(std::string_view(joined).substr(joined.size() - left));
  }
  if (out.size() - size_before > 2) return true;
  out.resize(size_before);
  return false;
}

void JsonTextStream::skip(std::string_view piece) {
  // A sequence cut at the end starts at the last byte that can lead one, at
  // most three bytes from the end; such a byte never continues a sequence, so
  // the bytes before it do not matter.
  std::string tail = carry_;
  tail.append(piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 3)));
  carry_.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(tail.data());
  for (std::size_t i = tail.size(); i-- > 0;) {
    if (p[i] < 0xC0) continue;  // ASCII or a continuation byte
    if (utf8::sequence_at(p + i, tail.size() - i).incomplete) carry_.assign(tail, i);
    return;
  }
}

}  // namespace pelorin::broker
