// Signal names and numbers as clients write them in "kill".
#pragma once

#include <optional>
#include <string_view>

namespace pelorin::broker {

// A signal from text: a decimal integer (optional sign, fits in 32 bits) is taken
// as it is; otherwise a name such as "TERM" or "sigint" (case-insensitive, leading
// "SIG" optional, surrounding Unicode white space ignored) from the broker's table.
std::optional<int> parse_signal(std::string_view text);

}  // namespace pelorin::broker
