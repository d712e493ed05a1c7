/*
 * Wraps the pseudo-terminal system calls: fixed termios settings built from zero, the window size
 * set by ioctl, and the slave path read with ptsname_r. Failures come back as error_code values.
 */
#include "broker/pty_device.h"

#include <stdlib.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace pelorin::broker {

termios default_termios() {
  termios t;
  std::memset(&t, 0, sizeof t);
  t.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ECHOKE | ECHOE | ECHOK | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
  // Entries not set here stay 0, which disables them on this system (VEOL, VEOL2).
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VLNEXT] = 0x16;
  t.c_cc[VDISCARD] = 0x0F;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

std::error_code set_window_size(int fd, std::uint64_t cols, std::uint64_t rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // errno is read immediately after the failing ioctl, before any other call can change it.
  if (::ioctl(fd, TIOCSWINSZ, &size) != 0) return std::error_code(errno, std::system_category());
  return {};
}

std::expected<std::string, std::error_code> pty_slave_path(int master) {
  char buffer[128];
  int rc = ::ptsname_r(master, buffer, sizeof buffer);
  // ptsname_r returns the error number itself instead of setting errno, so rc is wrapped directly.
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return std::string(buffer);
}

}  // namespace pelorin::broker
