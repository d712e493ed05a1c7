/*
 * Turns a client's signal text into a number. The text is trimmed of Unicode white space at both
 * ends and its ASCII letters are upper-cased. It is then read first as a signed decimal 32-bit
 * integer, and otherwise matched against a fixed name table after an optional SIG prefix is
 * removed. A number is returned as it stands, without a check that it names a signal.
 */
#include "broker/signals.h"

#include <csignal>
#include <cstdint>
#include <string>

namespace pelorin::broker {
namespace {

struct NamedSignal {
  std::string_view name;
  int number;
};

// Numbers are this platform's own (the names are what clients send).
constexpr NamedSignal kSignalTable[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ABRT", SIGABRT}, {"KILL", SIGKILL},
    {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"CONT", SIGCONT},
    {"WINCH", SIGWINCH}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
};

// Length of a Unicode white-space character (White_Space property) starting at
// `at`, or 0 when the text there is something else.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  // Reads past the end give 0, which matches no case, so a multi-byte sequence cut short at the
  // end of the text is never taken for white space.
  auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned char b0 = byte(at);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && byte(at + 1) == 0x80) {
    unsigned char b2 = byte(at + 2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t trailing_white_space_length(std::string_view text) {
  // White-space characters are 1 to 3 bytes long: try each ending length.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    // A match must end exactly at the last byte. For an ideographic space at the end, lengths 1
    // and 2 start on continuation bytes and give 0, while length 3 gives 3.
    if (white_space_length(text, text.size() - len) == len) return len;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_length(text, 0)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

std::optional<int> parse_decimal_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit 2147483648 keeps the int64 far from overflow and still admits the magnitude of the
    // most negative int32.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  // Only a positive 2147483648 fails here, because its negation fits.
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<int> parse_signal(std::string_view text) {
  std::string upper(trim_white_space(text));
  if (upper.empty()) return std::nullopt;
  for (char& c : upper) {
    // Only ASCII letters are changed; other bytes, multi-byte UTF-8 among them, pass through
    // unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Numbers are tried before names, so "15" or "-3" is returned as it is.
  if (auto number = parse_decimal_int32(upper)) return number;
  std::string_view name = upper;
  // "SIG" alone becomes an empty name and matches nothing; inner white space, as in "SIG INT", is
  // kept and fails the match too.
  if (name.size() > 2 && name.starts_with("SIG")) name.remove_prefix(3);
  for (const auto& entry : kSignalTable) {
    if (entry.name == name) return entry.number;
  }
  return std::nullopt;
}

}  // namespace pelorin::broker
