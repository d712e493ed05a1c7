/*
 * hex_token takes count bytes from getentropy in one call and turns them into lower-case hex with
 * to_hex.
 */
#include "common/random.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pelorin::random {

std::string to_hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  // Each byte becomes two digits, high half first: 0xA5 becomes "a5".
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return out;
}

std::expected<std::string, std::error_code> hex_token(std::size_t count) {
  // getentropy accepts at most 256 bytes per call, so a larger count fails here before the entropy
  // source is asked.
  if (count > 256) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<unsigned char> bytes(count);
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace pelorin::random
