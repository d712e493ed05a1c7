#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace pelorin::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
    if (p[i] < 0x80) {
      ++i;
      // Terminal output is mostly ASCII: skip it eight bytes at a time.
      for (std::uint64_t w; i + 8 <= n; i += 8) {
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
      }
      continue;
    }
    const SequenceAt seq = sequence_at(p + i, n - i);
    if (seq.valid) {
      i += static_cast<std::size_t>(seq.length);
      continue;
    }
    flush_run(i);
    // Incomplete at the very end: hand it back to the caller as carry.
    if (seq.incomplete && !final) return n - i;
    out.append(kReplacement);
    i += static_cast<std::size_t>(seq.length);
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

bool is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const SequenceAt seq = sequence_at(p + i, n - i);
    if (!seq.valid) return false;
    i += static_cast<std::size_t>(seq.length);
  }
  return true;
}

std::string_view prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // A sequence has at most three continuation bytes: no need to look further back.
  std::size_t cut = max_bytes;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  return s.substr(0, cut);
}

std::vector<std::u32string> utf16_runs(std::u32string_view text, std::size_t max_units) {
  std::vector<std::u32string> runs;
  std::u32string run;
  std::size_t units = 0;
  for (char32_t c : text) {
    std::size_t n = c > 0xFFFF ? 2 : 1;
    if (units + n > max_units && !run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
      units = 0;
    }
    run.push_back(c);
    units += n;
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

}  // namespace pelorin::utf8
