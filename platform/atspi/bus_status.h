// Whether this session's accessibility bus can be used: the bus launcher
// answers on the session bus and accessibility is enabled (org.a11y.Status).
// Without a session bus every answer is "no" (or none): no bus is started.
#pragma once

#include <optional>
#include <string>

namespace pelorin::atspi {

// The launcher gives a bus address and IsEnabled is true.
bool accessibility_enabled();

// The accessibility bus's address (AT_SPI_BUS_ADDRESS, else the launcher's); none when unknown.
// Either is dialled only when it is a Unix socket, within the call time-out (open_bus).
std::optional<std::string> bus_address();

// Sets IsEnabled to true (applications started afterwards expose their
// trees); then answers as accessibility_enabled().
bool enable_accessibility();

// The session's screen-reader switch (org.a11y.Status ScreenReaderEnabled),
// which tells applications, web content among them, to expose their whole
// tree; none when it cannot be read.
std::optional<bool> screen_reader_enabled();
// Sets the switch; false when the bus refused.
bool set_screen_reader_enabled(bool on);

}  // namespace pelorin::atspi
