#include "helpers/remote/key_vocabulary.h"

#include <array>

namespace pelorin::remote {
namespace {

constexpr std::array<NamedKey, 63> kNamedKeys{{
    {"a", 0x00}, {"s", 0x01}, {"d", 0x02}, {"f", 0x03},
    {"h", 0x04}, {"g", 0x05}, {"z", 0x06}, {"x", 0x07},
    {"c", 0x08}, {"v", 0x09}, {"b", 0x0B}, {"q", 0x0C},
    {"w", 0x0D}, {"e", 0x0E}, {"r", 0x0F}, {"y", 0x10},
    {"t", 0x11}, {"1", 0x12}, {"2", 0x13}, {"3", 0x14},
    {"4", 0x15}, {"6", 0x16}, {"5", 0x17}, {"9", 0x19},
    {"7", 0x1A}, {"8", 0x1C}, {"0", 0x1D}, {"o", 0x1F},
    {"u", 0x20}, {"i", 0x22}, {"p", 0x23}, {"return", 0x24},
    {"l", 0x25}, {"j", 0x26}, {"k", 0x28}, {"n", 0x2D},
    {"m", 0x2E}, {"tab", 0x30}, {"space", 0x31}, {"delete", 0x33},
    {"escape", 0x35}, {"enter", 0x4C}, {"f5", 0x60}, {"f6", 0x61},
    {"f7", 0x62}, {"f3", 0x63}, {"f8", 0x64}, {"f9", 0x65},
    {"f11", 0x67}, {"f10", 0x6D}, {"f12", 0x6F}, {"home", 0x73},
    {"pageup", 0x74}, {"forwarddelete", 0x75}, {"f4", 0x76}, {"end", 0x77},
    {"f2", 0x78}, {"pagedown", 0x79}, {"f1", 0x7A}, {"left", 0x7B},
    {"right", 0x7C}, {"down", 0x7D}, {"up", 0x7E},
}};

}  // namespace

std::span<const NamedKey> named_keys() { return kNamedKeys; }

const NamedKey* find_named_key(std::string_view name) {
  for (const auto& k : kNamedKeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

std::optional<std::uint64_t> modifier_flag(std::string_view name) {
  if (name == "cmd") return kFlagCommand;
  if (name == "shift") return kFlagShift;
  if (name == "option") return kFlagOption;
  if (name == "ctrl") return kFlagControl;
  return std::nullopt;
}

std::vector<std::uint16_t> modifier_keys(std::uint64_t flags) {
  std::vector<std::uint16_t> keys;
  // Command is Control on this desktop: both flags press the one Control key.
  if (flags & (kFlagCommand | kFlagControl)) keys.push_back(kVkControl);
  if (flags & kFlagShift) keys.push_back(kVkShift);
  if (flags & kFlagOption) keys.push_back(kVkOption);
  return keys;
}

}  // namespace pelorin::remote
