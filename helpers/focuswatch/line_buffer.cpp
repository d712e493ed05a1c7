#include "helpers/focuswatch/line_buffer.h"

#include "common/utf8.h"

namespace pelorin::focuswatch {
namespace {

// Every byte that does not continue a sequence starts a character (an invalid
// byte becomes one replacement character).
std::size_t character_count(std::string_view bytes) {
  std::size_t n = 0;
  for (unsigned char b : bytes) n += (b & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> LineBuffer::append(std::string_view data) {
  std::vector<std::string> lines;
  while (!data.empty()) {
    std::size_t newline = data.find('\n');
    if (!dropping_) {
      std::string_view part = data.substr(0, newline);
      characters_ += character_count(part);
      if (characters_ > kMaxLineCharacters) {
        dropping_ = true;
        pending_.clear();
      } else {
        pending_.append(part);
      }
    }
    if (newline == std::string_view::npos) break;
    if (!dropping_) lines.push_back(utf8::decode_lossy(pending_));
    pending_.clear();
    characters_ = 0;
    dropping_ = false;
    data.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace pelorin::focuswatch
