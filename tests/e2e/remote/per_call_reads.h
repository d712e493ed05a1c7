// The reference the batched reads are checked against: each element's values
// read one call at a time through the AT-SPI library. Only for the compare
// tool on the trusted fixture: the library dials whatever address an
// application gives for its own socket, so the helpers never use it.
#pragma once

#include "platform/atspi/ax.h"

namespace pelorin::testing {

// Starts the AT-SPI library; false when the accessibility bus cannot be reached.
bool start_per_call_reads();

// The windows of process `pid`, every value read by its own call.
std::optional<std::vector<ax::ElementPtr>> per_call_windows(std::int32_t pid);

}  // namespace pelorin::testing
