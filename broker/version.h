// Fixed identity of the broker and its wire protocol.
#pragma once

#include <cstdint>

namespace pelorin::broker {

inline constexpr const char* kProgramVersion = "0.1.0";
inline constexpr std::uint32_t kProtocolVersion = 2;
// Short tag naming this implementation in the start-up line, broker.json and "hello".
inline constexpr const char* kImplementationTag = "pelorin";
inline constexpr const char* kVersionText = "pelorin-broker 0.1.0 (protocol 2)";

}  // namespace pelorin::broker
