// The shell's diagnostic lines on standard error: "[pelorin] " and the text.
// A step the shell cannot go on without stops it through log::stop_abnormally
// with its own message ("failed to spawn thread", "no randomness from the OS").
#pragma once

#include <string_view>

namespace pelorin::desktop {

void shell_log(std::string_view text);

}  // namespace pelorin::desktop
