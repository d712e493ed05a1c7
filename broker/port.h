// The listening port chosen from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin::broker {

inline constexpr std::uint16_t kDefaultPort = 4579;

// The port named by LH_BROKER_PORT's value: an optional "+" and decimal digits
// giving 0..65535; anything else (missing, empty, negative, too large, trailing
// characters) gives the default port. 0 lets the system choose.
std::uint16_t parse_port(std::optional<std::string_view> value);

}  // namespace pelorin::broker
