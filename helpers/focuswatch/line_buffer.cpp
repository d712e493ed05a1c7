#include "helpers/focuswatch/line_buffer.h"

#include "common/utf8.h"

namespace pelorin::focuswatch {
namespace {

// Every byte that does not continue a sequence starts a character (an invalid
// byte becomes one replacement character).
std::size_t characterCount(std::string_view bytes) {
  std::size_t n = 0;
  for (unsigned char b : bytes) n += (b & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> LineBuffer::append(std::string_view data) {
  pending_.append(data);
  characters_ += characterCount(data);
  std::vector<std::string> lines;
  if (characters_ > kMaxPendingCharacters) {
    pending_.clear();
    characters_ = 0;
    return lines;
  }
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(utf8::decode_lossy(std::string_view(pending_).substr(start, nl - start)));
  }
  if (start > 0) {
    pending_.erase(0, start);
    characters_ = characterCount(pending_);
  }
  return lines;
}

}  // namespace pelorin::focuswatch
