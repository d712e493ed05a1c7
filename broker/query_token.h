// The access-token check on a WebSocket request target's query.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::broker {

// Decodes one query key or value: "+" is a blank, "%XX" the byte it names, a "%"
// without two hex digits stays literal; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view bytes);

// Compares in time that depends only on the lengths, never on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// True when the first "token" pair of the target's query (before any "#")
// decodes to exactly `token`.
bool request_target_has_token(std::string_view target, std::string_view token);

}  // namespace pelorin::broker
