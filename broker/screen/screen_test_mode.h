// `pelorin-broker --screen-test`: drives one screen from JSON lines on standard input
// and prints repaint texts with a plain-text dump of the screen on request.
#pragma once

#include <cstdio>

namespace pelorin::screen {

// Runs until the end of standard input; returns the process exit status (0).
int screen_test_main();

// The same over the given streams.
int screen_test_main(std::FILE* in, std::FILE* out);

}  // namespace pelorin::screen
