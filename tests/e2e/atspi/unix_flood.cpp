// Run as another user beside a dialling helper: fills every kernel-named Unix
// listener it sees, takes over each such name once it is free and tries the
// folders "pelorin-dial-*" of the folders named on the command line, until
// killed (testing/unix_flood.h). Prints "flooding" once it has begun.
// Usage: pelorin-unix-flood <folder>...
#include <cstdio>
#include <string>
#include <vector>

#include "testing/unix_flood.h"

int main(int argc, char** argv) {
  const std::vector<std::string> folders(argv + 1, argv + argc);
  std::puts("flooding");
  std::fflush(stdout);
  pelorin::test_support::flood_unix_listeners(folders, 0);
}
