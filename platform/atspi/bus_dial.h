// Dialling a bus or an application's own socket, bounded in time as a call
// is: whoever hands out an address (an application on the accessibility bus,
// the owner of the bus launcher's name) may name a socket whose listen queue
// is full, where a plain connect waits without end, or a peer that takes the
// connection and never speaks. Past the time-out the address counts as absent.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace pelorin::atspi {

// A private connection to `address`, connected and authenticated within
// `timeout_ms`, left open when the peer goes away; nullptr when the address is
// not one this process dials (dialable_address.h) or nothing there has taken
// the connection and authenticated it in time.
DBusConnection* open_peer(const std::string& address, int timeout_ms);
// open_peer to a bus, registered with it (Hello) within a further `timeout_ms`.
DBusConnection* open_bus(const std::string& address, int timeout_ms);

}  // namespace pelorin::atspi
