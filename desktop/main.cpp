/*
 * Runs desktop_main with the arguments and app_context_thread.
 */
#include "desktop/startup.h"

int main(int argc, char** argv) {
  return pelorin::desktop::desktop_main(argc, argv, pelorin::desktop::app_context_thread);
}
