// Notifications of the shell: the poller that shows the server's notes, the
// answers that go back to it and the permission requests it asks for, in one
// object that start-up owns.
//
// Thread contract: the object is made and started on the main thread and
// lives for the life of the process. Its poller thread and the notification
// service's bus thread reach the main thread only through the hooks;
// request_permission runs on the main thread.
#pragma once

#include <functional>
#include <string>

#include "desktop/notify/notify_answer.h"
#include "desktop/notify/notify_notes.h"
#include "desktop/notify/permissions.h"

namespace pelorin::desktop {

class NotificationService;

struct NotifyHooks {
  // The main-thread queue; false when the task could not be queued.
  std::function<bool(std::function<void()>)> post_main;
  // Brings window `main` forward (runs on the main thread).
  std::function<void()> show_main;
  // Takes the notification service's settings, on whichever thread learns them
  // (the service's bus thread, the poller, the main thread), every time they
  // are learnt: the shell stores them in its atomic flags where they arrive, so
  // that the poll that asked for them reads them at once.
  std::function<void(NotificationSettings)> apply_settings;
};

// True when the shell runs from an application bundle: its executable sits in
// <Name>.app/Contents/MacOS and Contents/Info.plist names a bundle identifier
// (platform/apps/bundle.h).
// Notifications exist only then.
bool running_from_bundle();

class Notifications {
 public:
  // `ticket` is the launch ticket that the poller and the answers show the server.
  Notifications(NotifyHooks hooks, std::string ticket);
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Connects the notification service (its answers come here) and starts the
  // poller. Call once.
  void start();

  // Asks for a permission by name ("microphone", "notifications"); other names
  // do nothing. Main thread, after start.
  void request_permission(const std::string& name);

 private:
  class ServerPollerHost;

  // On the bus thread: "open" brings window `main` forward, and every answer
  // is sent to the server on a thread of its own.
  void report_answer(NotifyAnswer answer);

  // Set by the constructor and start, before the threads that read them exist,
  // and only read afterwards: no lock.
  NotifyHooks hooks_;
  std::string ticket_;
  NotificationService* service_ = nullptr;
  CategoryRegistry categories_;
};

}  // namespace pelorin::desktop
