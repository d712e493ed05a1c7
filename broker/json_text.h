// Fast JSON string encoding for the hot output path.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::broker {

// Appends `text` (valid UTF-8) as a quoted JSON string, byte for byte the way the
// JSON library writes it: quote and backslash escaped, \b \f \n \r \t by name,
// other control characters as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pelorin::broker
