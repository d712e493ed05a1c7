#include "broker/screen/screen_test_mode.h"

namespace pelorin::screen {

int screen_test_main() { return 0; }

}  // namespace pelorin::screen
