// Log lines on standard error, each written whole with one write so that lines
// of different threads never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::log {

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_millis();

// UTC time stamp YYYY-MM-DDTHH:MM:SS.mmmZ of a millisecond count (proleptic Gregorian).
std::string format_utc_millis(std::uint64_t ms);

// `text` with every control character (C0 and DEL) written as an escape
// (\n, \r, \t, else \xHH), so that a logged value can never start a line of its own.
std::string escape_controls(std::string_view text);

// Writes `line`, its control characters escaped, plus a newline to standard
// error in one write, under a process-wide lock: one call is one line.
// A failed write is ignored.
void write_stderr_line(std::string_view line);

// Writes `message` as one line and ends the process abnormally (SIGABRT): for a
// step a program cannot go on without (a thread that cannot start, no random
// bytes). Each program words its messages through its own log helpers.
[[noreturn]] void stop_abnormally(std::string_view message);

}  // namespace pelorin::log
