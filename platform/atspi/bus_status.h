// Whether this session's accessibility bus can be used: the bus launcher
// answers on the session bus and accessibility is enabled (org.a11y.Status).
// Without a session bus every answer is "no" (or none): no bus is started.
// When this process could not dial the session bus itself (bus_dial.h,
// DialFailure::local), nothing is known: those answers are none.
#pragma once

#include <optional>
#include <string>

namespace pelorin::atspi {

// The launcher gives a bus address and IsEnabled is true; none when this
// process could not ask.
std::optional<bool> accessibility_enabled();

// The accessibility bus's address (AT_SPI_BUS_ADDRESS, else the launcher's); none when unknown.
// Either is dialled only when it is a Unix socket, within the call time-out (open_bus).
std::optional<std::string> bus_address();

// Sets IsEnabled to true (applications started afterwards expose their
// trees); then answers as accessibility_enabled().
std::optional<bool> enable_accessibility();

// Whether the helpers count as trusted for accessibility: as
// accessibility_enabled() (with `prompt`, enable_accessibility()), where a
// question this process could not ask for want of its own descriptors,
// memory or threads counts as trusted: that says nothing of the session, and
// "not trusted" would send the user to turn on what may well be on. A dial
// that failed in any way another process could bring about (bus_dial.h) is
// no answer of the session either, and counts as not trusted: what another
// user does must never make "not trusted" read as trusted.
bool accessibility_trusted(bool prompt);

// The session's screen-reader switch (org.a11y.Status ScreenReaderEnabled),
// which tells applications, web content among them, to expose their whole
// tree; none when it cannot be read.
std::optional<bool> screen_reader_enabled();
// Sets the switch; false when the bus refused.
bool set_screen_reader_enabled(bool on);

}  // namespace pelorin::atspi
