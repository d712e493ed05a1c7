// The applications on the accessibility bus, with their identity: the process
// id the application reports and, standing in for a bundle identifier, the id
// of the desktop file it was launched from (GIO_LAUNCHED_DESKTOP_FILE in its
// environment), else its executable's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::atspi {

struct Application {
  std::int32_t pid = 0;
  std::string id;  // empty when neither is readable
};

// The bus's applications in the order the desktop lists them; empty when the
// bus cannot be reached.
std::vector<Application> applications();

// The identity of process `pid` read from /proc (see above).
std::string application_id(std::int32_t pid);

// Time-out of each call to an application, in milliseconds.
void set_call_timeout(int ms);
int call_timeout();

}  // namespace pelorin::atspi
