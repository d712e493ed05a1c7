// For helpers that write nothing to standard error: points it at the null
// device, so that the libraries they use (image decoders, GTK, PAM modules,
// web views and their child processes) cannot write there either.
#pragma once

namespace pelorin::helpers {

// Call first in main, before any library is used.
void quiet_stderr();

}  // namespace pelorin::helpers
