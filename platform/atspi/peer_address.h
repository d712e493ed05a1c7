// Which bus addresses an application may hand us for reading it directly.
#pragma once

#include <string>

namespace pelorin::atspi {

// Whether the address an application gives for its own socket
// (GetApplicationBusAddress) may be dialled: a single Unix socket, named by
// path or in the abstract namespace. Any other transport could make the
// reader start a program ("unixexec:", "autolaunch:") or reach beyond this
// machine ("tcp:"), and a list of addresses is tried entry by entry; such an
// application is read over the accessibility bus instead.
bool dialable_peer_address(const std::string& address);

}  // namespace pelorin::atspi
