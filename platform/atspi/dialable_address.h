// Which bus addresses this process dials: the one rule for the session bus,
// the accessibility bus and an application's own socket alike.
#pragma once

#include <string>

namespace pelorin::atspi {

// Whether `address` may be dialled: a single Unix socket, named by path or in
// the abstract namespace. Any other transport could make the dialler start a
// program ("unixexec:", "autolaunch:") or reach beyond this machine ("tcp:"),
// and a list of addresses is tried entry by entry. The addresses come from
// the environment, from whoever owns the accessibility bus launcher's name on
// the session bus (GetAddress) and from each application
// (GetApplicationBusAddress), none of them vouched for.
bool dialable_address(const std::string& address);

}  // namespace pelorin::atspi
