// Dialling a bus or an application's own socket, bounded in time as a call
// is: whoever hands out an address (an application on the accessibility bus,
// the owner of the bus launcher's name) may name a socket whose listen queue
// is full, where a plain connect waits without end, or a peer that takes the
// connection and never speaks. Past the time-out the address counts as absent.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace pelorin::atspi {

// Why a dial gave no connection.
enum class DialFailure {
  // The address is not one this process dials (dialable_address.h), nothing
  // there took the connection and authenticated it (for a bus, and answered
  // Hello) in time, or this process's side of the dial could not be made or
  // completed for a cause another process may have had a hand in (no place
  // for the rendezvous of bus_dial.cpp, no dial of it in time).
  absent,
  // This process had no descriptor, memory or thread left for its own side of
  // the connection: nothing is known of the peer.
  local,
};

// A private connection to `address`, connected and authenticated within
// `timeout_ms`, left open when the peer goes away; nullptr when the address is
// not one this process dials, nothing there has taken the connection and
// authenticated it in time, or this process could not dial; `why` says which.
DBusConnection* open_peer(const std::string& address, int timeout_ms, DialFailure* why = nullptr);
// open_peer to a bus, registered with it (Hello) within a further `timeout_ms`.
DBusConnection* open_bus(const std::string& address, int timeout_ms, DialFailure* why = nullptr);

}  // namespace pelorin::atspi
