// The accessibility interface (ax.h) over AT-SPI 2. Reads are synchronous
// D-Bus calls on the calling thread; each call's failure answers none.
#pragma once

#include "helpers/platform/atspi/ax.h"

namespace pelorin::atspi {

// Connects to the accessibility bus (once per process); false when it cannot.
bool connect();

class AtspiSource final : public ax::Source {
 public:
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override;
  ax::ElementPtr focused_element(std::int32_t focused_pid) override;
  ax::ElementPtr element_at(std::int32_t pid, double x, double y) override;
};

}  // namespace pelorin::atspi
