// The applications on the accessibility bus: the process id behind each
// application's bus name (who the process is, is apps/app_identity.h's matter).
//
// The bus is reached over a connection of this process's own, never through
// the AT-SPI library: the library dials every application's own address
// (GetApplicationBusAddress) as soon as it meets the application, whatever
// that address makes the D-Bus library do (run a program, for one).
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus_calls.h"

namespace pelorin::atspi {

// The processes of the bus's applications in the order the registry lists
// them; empty when the bus cannot be reached.
std::vector<std::int32_t> application_pids();

// The root object of the application of process `pid`; none when no
// application on the bus belongs to it.
std::optional<ObjectRef> application_root(std::int32_t pid);

// The process behind a name on the accessibility bus; none when unknown.
std::optional<std::int32_t> process_of(const std::string& bus_name);

// This process's connection to the accessibility bus, opened on first use and
// kept for the process's life; nullptr when the bus cannot be reached or its
// address (bus_address) is not a Unix socket.
DBusConnection* accessibility_bus();

// Time-out of each call to an application, in milliseconds.
void set_call_timeout(int ms);
int call_timeout();

}  // namespace pelorin::atspi
