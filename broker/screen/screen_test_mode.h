// `pelorin-broker --screen-test`: drives one screen from JSON lines on standard input
// and prints repaint texts with a plain-text dump of the screen on request.
#pragma once

namespace pelorin::screen {

// Runs until the end of standard input; returns the process exit status (0).
int screen_test_main();

}  // namespace pelorin::screen
