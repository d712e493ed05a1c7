// The child side of a pty: `pelorin-broker --pelorin-pty-helper <cwd> <file> <args...>`
// takes the terminal on its standard descriptors as its controlling terminal,
// changes directory, restores default signal handling and execs the program.
#pragma once

#include <string>
#include <vector>

namespace pelorin::broker {

// Never returns; every failure ends the process with status 1 and no message.
[[noreturn]] void pty_helper_main(const std::vector<std::string>& arguments);

}  // namespace pelorin::broker
