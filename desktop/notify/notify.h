// Notifications of the shell: the poller that shows the server's notes, the
// answers that go back to it, the permission requests it asks for, and the
// self-test behind "--notify-test".
#pragma once

#include <functional>
#include <string>

namespace pelorin::desktop {

struct NotifyHooks {
  // The main-thread queue; false when the task could not be queued.
  std::function<bool(std::function<void()>)> post_main;
  // Brings window `main` forward (runs on the main thread).
  std::function<void()> show_main;
};

// True when the shell runs from an application bundle: its executable sits in
// <Name>.app/Contents/MacOS and Contents/Info.plist names a bundle identifier.
// Notifications exist only then.
bool running_from_bundle();

// Start-up's step for notifications: records the hooks and the launch ticket,
// connects the answers and starts the poller. Call once.
void start_notifications(NotifyHooks hooks, std::string ticket);

// Asks for a permission by name ("microphone", "notifications"); other names
// do nothing. Main thread.
void request_permission(const std::string& name);

// The self-test: posts one note and prints the permission word, then the
// answer (exit status 0), or "no answer" after 2 minutes. Returns only
// when not running from a bundle (status 0).
int run_notify_test();

}  // namespace pelorin::desktop
