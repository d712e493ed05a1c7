/*
 * Builds each event line whole (time stamp, a space, the message) before a single write, and
 * prefixes start-up failures with the program name and failing step.
 */
#include "broker/log_line.h"

#include <string>

#include "common/log.h"

namespace pelorin::broker {

void log_line(std::string_view message) {
  std::string line = log::format_utc_millis(log::now_millis());
  line.push_back(' ');
  line.append(message);
  log::write_stderr_line(line);
}

void stop_abnormally(std::string_view step, std::string_view error) {
  std::string line = "pelorin-broker: ";
  line.append(step).append(": ").append(error);
  log::stop_abnormally(line);
}

}  // namespace pelorin::broker
