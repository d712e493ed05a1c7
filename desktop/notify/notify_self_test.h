// The self-test behind "--notify-test": the notification service and the
// answers without a window, a tray, the server or the poller.
#pragma once

namespace pelorin::desktop {

// Posts one note and prints the permission word, then the answer (exit status
// 0), or "no answer" after 2 minutes. Returns only when not running from a
// bundle (status 0). The calling thread runs the default GLib main context
// until the process ends.
int run_notify_test();

}  // namespace pelorin::desktop
