// The broker's event log: one line per event on standard error, prefixed with
// the UTC time stamp, written whole so that lines of different threads never mix.
#pragma once

#include <string_view>

namespace pelorin::broker {

void log_line(std::string_view message);

// Ends the process abnormally during start-up, naming the step that failed:
// "pelorin-broker: <step>: <error>".
[[noreturn]] void stop_abnormally(std::string_view step, std::string_view error);

}  // namespace pelorin::broker
