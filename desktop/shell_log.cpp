/*
 * Prefixes the text with "[pelorin] " and writes it as one standard-error line.
 */
#include "desktop/shell_log.h"

#include <string>

#include "common/log.h"

namespace pelorin::desktop {

void shell_log(std::string_view text) {
  std::string line = "[pelorin] ";
  line.append(text);
  log::write_stderr_line(line);
}

}  // namespace pelorin::desktop
