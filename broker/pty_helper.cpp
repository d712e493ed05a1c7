/*
 * Runs in the spawned child before exec. It adopts the terminal, takes arguments[0] as the working
 * directory and arguments[1] as the program, resets signal dispositions, and passes the remaining
 * arguments to the program.
 */
#include "broker/pty_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "common/text.h"

namespace pelorin::broker {

void pty_helper_main(const std::vector<std::string>& arguments) {
  // As leader of a new session without a terminal, opening the tty makes it ours.
  if (::isatty(0)) {
    if (const char* name = ::ttyname(0)) {
      int fd = ::open(name, O_RDWR);
      if (fd >= 0) ::close(fd);
    }
  }
  if (arguments.size() < 2) ::_exit(1);
  const std::string& directory = arguments[0];
  const std::string& file = arguments[1];
  if (!directory.empty()) {
    if (text::has_nul(directory) || ::chdir(directory.c_str()) != 0) ::_exit(1);
  }
  if (text::has_nul(file)) ::_exit(1);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::signal(sig, SIG_DFL);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    // Arguments containing a NUL byte are dropped from argv instead of ending the process, unlike
    // a NUL in the directory or the file.
    if (!text::has_nul(arguments[i])) argv.push_back(const_cast<char*>(arguments[i].c_str()));
  }
  argv.push_back(nullptr);
  ::execvp(file.c_str(), argv.data());
  // Reached only when execvp fails to replace the process.
  std::exit(1);
}

}  // namespace pelorin::broker
