// Session messages of stream mode that are pure data: the hello message and the
// input sequence number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote::stream {

// At most this many displays are listed.
inline constexpr std::size_t kMaxDisplays = 16;

struct DisplayEntry {
  std::uint32_t id = 0;
  std::string name = "Display";
  Rect bounds;  // global display coordinates
  double scale = 1;
  bool main = false;
};

// The first message: the token (the token file's text without white space and
// line breaks at either end), the displays, the codecs and the two permission states.
json::OrderedJson hello_message(std::string_view token_file_text, const std::vector<DisplayEntry>& displays,
                                bool screen, bool trusted);

// The sequence number `n` of an input message, 0 when absent or not a number;
// saturated to 64 bits.
std::int64_t input_sequence(const json::Json& msg);

}  // namespace pelorin::remote::stream
