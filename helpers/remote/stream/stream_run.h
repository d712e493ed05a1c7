// Stream mode of app.pelorin.control on this desktop: the real connection,
// X input, the X clipboard and the screen capture wired into a Session.
#pragma once

#include <span>
#include <string>

namespace pelorin::remote::stream {

// Never returns: exits 1 when an option is missing, the token file is
// unreadable or the connection fails; 0 when the connection ends or after a stop.
[[noreturn]] void run_stream(std::span<const std::string> argv);

}  // namespace pelorin::remote::stream
