// Notifications of the shell: the poller that shows the server's notes, the
// answers that go back to it and the permission requests it asks for.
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

}  // namespace pelorin::desktop
