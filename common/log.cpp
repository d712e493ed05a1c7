/*
 * Logging primitives: a wall-clock reading, a UTC stamp made with integer calendar arithmetic,
 * control-character escaping and line writes to standard error. write_stderr_line escapes a line
 * before writing it, and stop_abnormally writes its message through it before aborting.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pelorin::log {

std::uint64_t now_millis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock before the epoch yields 0 rather than a negative value cast to unsigned.
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

std::string format_utc_millis(std::uint64_t ms) {
  // Civil-from-days (Howard Hinnant's algorithm) on days since 1970-01-01.
  std::uint64_t secs = ms / 1000;
  std::int64_t days = static_cast<std::int64_t>(secs / 86400);
  std::uint64_t rem = secs % 86400;
  // This shifts day 0 to 0000-03-01, so years start in March and a leap day falls last. Because ms
  // is unsigned, days is never negative and plain division acts as floor. Traced for ms 0: days
  // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, and year 1969 becomes
  // 1970.
  days += 719468;
  std::int64_t era = days / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  // Even the largest uint64 count gives a year of nine digits, so the stamp fits in 64 bytes.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.%03lluZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<unsigned long long>(rem / 3600), static_cast<unsigned long long>(rem % 3600 / 60),
                static_cast<unsigned long long>(rem % 60), static_cast<unsigned long long>(ms % 1000));
  return buf;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass through unchanged, which keeps UTF-8 intact.
    if (b >= 0x20 && b != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      // Other control bytes become two lower-case hex digits; ESC (0x1b) becomes \x1b.
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

void write_stderr_line(std::string_view line) {
  static std::mutex stderr_lock;
  // Escaping happens before the lock is taken, so only the write is serialised. The appended
  // newline is the one raw control character left.
  std::string whole = escape_controls(line);
  whole.push_back('\n');
  std::lock_guard guard(stderr_lock);
  const char* p = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // On EINTR the write is retried. Any other error, or a write of zero bytes, drops the rest of
    // the line silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A partial write resumes at the first byte not yet written.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void stop_abnormally(std::string_view message) {
  write_stderr_line(message);
  std::abort();
}

}  // namespace pelorin::log
