// Whether this session's accessibility bus can be used: the bus launcher
// answers on the session bus and accessibility is enabled (org.a11y.Status).
#pragma once

namespace pelorin::atspi {

// The launcher gives a bus address and IsEnabled is true.
bool accessibility_enabled();

// Sets IsEnabled to true (applications started afterwards expose their
// trees); then answers as accessibility_enabled().
bool enable_accessibility();

}  // namespace pelorin::atspi
