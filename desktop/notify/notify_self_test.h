// The self-test behind "--notify-test": the notification service and the
// answers without a window, a tray, the server or the poller.
//
// Threads: the calling thread runs the default GLib main context; a test
// thread waits for the permission word, posts the note and ends the process
// after 2 minutes; the service's bus thread prints the answer and ends it.
#pragma once

#include <functional>

#include "desktop/notify/permissions.h"

namespace pelorin::desktop {

// Posts one note and prints the permission word, then the answer (exit status
// 0), or "no answer" after 2 minutes. Returns only when not running from a
// bundle (status 0). `apply_settings` takes the service's settings on
// whichever thread learns them, as the shell's hook does (NotifyHooks); the
// permission word is read from where it puts them. The calling thread runs
// the default GLib main context until the process ends.
int run_notify_test(std::function<void(NotificationSettings)> apply_settings);

}  // namespace pelorin::desktop
