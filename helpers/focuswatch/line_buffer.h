// Standard input of the focus watcher, cut into lines. Data is kept as bytes
// until a line is complete and decoded per line (invalid UTF-8 replaced), so
// a character split between two reads arrives whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::focuswatch {

// A line longer than this many characters is dropped.
inline constexpr std::size_t kMaxLineCharacters = 65536;

class LineBuffer {
 public:
  // Adds `data` and returns the lines it completes, without their newlines.
  // A line of more than kMaxLineCharacters characters (counted as UTF-8
  // sequences, the newline not counted) is dropped whole, up to its newline,
  // however many reads it spans; the lines before and after it are kept.
  std::vector<std::string> append(std::string_view data);

 private:
  std::string pending_;  // the line not yet ended
  std::size_t characters_ = 0;
  bool dropping_ = false;  // the line not yet ended is too long
};

}  // namespace pelorin::focuswatch
