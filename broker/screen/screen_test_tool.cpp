// Stand-alone entry point of the screen test mode.
#include "broker/screen/screen_test_mode.h"

int main() { return pelorin::screen::screen_test_main(); }
