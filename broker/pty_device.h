// Pseudo-terminal primitives: the fixed terminal settings, window size and the
// slave path of a master.
#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace pelorin::broker {

// The settings every pty starts with (built from scratch, not read from the system):
// UTF-8 canonical mode with echo and job-control characters, 38400 baud.
termios default_termios();

// TIOCSWINSZ with the size in cells and no pixel sizes.
std::error_code set_window_size(int fd, std::uint64_t cols, std::uint64_t rows);

// The slave device path of a pty master.
std::expected<std::string, std::error_code> pty_slave_path(int master);

}  // namespace pelorin::broker
