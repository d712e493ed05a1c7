#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace pelorin::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte announces, or 0 for a byte that cannot lead.
int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Valid range of the second byte after a given lead byte (Unicode table 3-7).
bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

// Length of the longest valid start, at most `len` bytes, of the sequence that
// begins at p[i] with a lead byte announcing `len` bytes (a maximal subpart).
int valid_part(const unsigned char* p, std::size_t i, std::size_t n, int len) {
  int good = 1;
  while (good < len && i + good < n) {
    unsigned char c = p[i + good];
    bool ok = good == 1 ? second_byte_ok(p[i], c) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return good;
}

}  // namespace

std::size_t append_lossy(std::string& out, std::string_view bytes, bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of the current stretch of valid bytes, copied in one go
  auto flush_run = [&](std::size_t end) {
    if (end > run_start) out.append(bytes.data() + run_start, end - run_start);
  };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      // Terminal output is mostly ASCII: skip it eight bytes at a time.
      for (std::uint64_t w; i + 8 <= n; i += 8) {
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
      }
      continue;
    }
    int len = sequence_length(b);
    if (len == 0) {
      flush_run(i);
      out.append(kReplacement);
      run_start = ++i;
      continue;
    }
    int good = valid_part(p, i, n, len);
    if (good == len) {
      i += len;
      continue;
    }
    if (i + good == n && !final) {
      // Incomplete at the very end: hand it back to the caller as carry.
      flush_run(i);
      return n - i;
    }
    flush_run(i);
    out.append(kReplacement);
    i += good;
    run_start = i;
  }
  flush_run(n);
  return 0;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  append_lossy(out, bytes, true);
  return out;
}

std::string StreamDecoder::decode(std::string_view piece) {
  std::string out;
  decode(piece, out);
  return out;
}

void StreamDecoder::decode(std::string_view piece, std::string& out) {
  out.clear();
  if (carry_.empty()) {
    std::size_t left = append_lossy(out, piece, false);
    carry_.assign(piece.substr(piece.size() - left));
    return;
  }
  std::string joined = carry_;
  joined.append(piece);
  std::size_t left = append_lossy(out, joined, false);
  carry_.assign(std::string_view(joined).substr(joined.size() - left));
}

bool is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len = sequence_length(b);
    if (len == 0 || valid_part(p, i, n, len) != len) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace pelorin::utf8
