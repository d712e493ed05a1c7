// The output route (the default sound output and its format), how two routes
// differ, and the short texts that describe routes and formats in reopen events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pelorin::recorder {

// A stream format as the sound server reports it.
struct StreamFormat {
  double rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t format_id = 0;  // four-character code, "lpcm" for linear PCM
  std::uint32_t bits_per_channel = 0;
  bool is_float = false;
  bool operator==(const StreamFormat&) const = default;
};

constexpr std::uint32_t four_cc(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
inline constexpr std::uint32_t kLinearPcm = four_cc("lpcm");

// "48000/2/1819304813/32": rate (whole Hz), channels, format id in decimal, bits; "-" for none.
std::string describe(const std::optional<StreamFormat>& format);

// The transport kind of a four-character transport code: "builtin", "usb",
// "bluetooth", "hdmi", "displayport", "airplay", "aggregate", "virtual",
// "thunderbolt", "other" for an unknown code, "unknown" for none.
std::string transport_kind(std::optional<std::uint32_t> code);

struct Route {
  std::uint32_t device = 0;  // the sound server's object id of the output
  std::string uid;           // its persistent name
  std::string kind;          // transport_kind
  double rate = 0;           // nominal sample rate, 0 when unreadable
  std::string source;        // the active output port (data source), "" when none
  bool alive = true;
  std::vector<std::string> streams;  // describe() of each output stream's format

  bool operator==(const Route&) const = default;

  // Why this (current) route differs from `from`: "output-device",
  // "output-reappeared", "output-gone", "sample-rate", "stream-format",
  // "data-source"; the first difference wins. None when they match.
  std::optional<std::string> change(const Route& from) const;

  // {"kind", "rate" (whole Hz), "id": first 8 hex digits of SHA-1 of uid}: the
  // route named without revealing its full identifier.
  json::Json summary() const;
};

// Whether processes other than this one are playing (output) or recording (input).
struct OtherAudio {
  bool output = false;
  bool input = false;
};

}  // namespace pelorin::recorder
