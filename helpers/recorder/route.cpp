#include "helpers/recorder/route.h"

#include <openssl/sha.h>

#include <cmath>
#include <cstdio>

namespace pelorin::recorder {

std::string describe(const std::optional<StreamFormat>& format) {
  if (!format) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%lld/%u/%u/%u", static_cast<long long>(json::saturating_cast<std::int64_t>(format->rate)),
                format->channels, format->format_id, format->bits_per_channel);
  return text;
}

std::string transport_kind(std::optional<std::uint32_t> code) {
  if (!code) return "unknown";
  switch (*code) {
    case four_cc("bltn"): return "builtin";
    case four_cc("usb "): return "usb";
    case four_cc("blue"):
    case four_cc("blea"): return "bluetooth";
    case four_cc("hdmi"): return "hdmi";
    case four_cc("dprt"): return "displayport";
    case four_cc("airp"): return "airplay";
    case four_cc("grup"):
    case four_cc("fgrp"): return "aggregate";
    case four_cc("virt"): return "virtual";
    case four_cc("thun"): return "thunderbolt";
    default: return "other";
  }
}

std::optional<std::string> Route::change(const Route& from) const {
  if (uid != from.uid) return "output-device";
  if (device != from.device) return "output-reappeared";
  if (!alive) return "output-gone";
  if (rate != from.rate) return "sample-rate";
  if (streams != from.streams) return "stream-format";
  if (source != from.source) return "data-source";
  return std::nullopt;
}

json::Json Route::summary() const {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(uid.data()), uid.size(), digest);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return {{"kind", kind}, {"rate", json::saturating_cast<std::int64_t>(rate)}, {"id", hex}};
}

}  // namespace pelorin::recorder
