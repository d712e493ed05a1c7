// Secrets made at run time from the system's entropy source.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace pelorin::random {

// `count` random bytes (at most 256) as 2*count lower-case hexadecimal digits,
// taken with one request to the entropy source.
std::expected<std::string, std::error_code> hex_token(std::size_t count);

// Lower-case hexadecimal of arbitrary bytes.
std::string to_hex(const void* data, std::size_t size);

}  // namespace pelorin::random
