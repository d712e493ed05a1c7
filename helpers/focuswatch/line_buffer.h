// Standard input of the focus watcher, cut into lines. Data is kept as bytes
// until a line is complete and decoded per line (invalid UTF-8 replaced), so
// a character split between two reads arrives whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::focuswatch {

// Pending text beyond this many characters is discarded.
inline constexpr std::size_t kMaxPendingCharacters = 65536;

class LineBuffer {
 public:
  // Adds `data` and returns the lines it completes, without their newlines.
  // When the pending text then holds more than kMaxPendingCharacters
  // characters (counted as UTF-8 sequences), all of it is dropped first,
  // complete lines included.
  std::vector<std::string> append(std::string_view data);

 private:
  std::string pending_;
  std::size_t characters_ = 0;
};

}  // namespace pelorin::focuswatch
