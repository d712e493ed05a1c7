/*
 * Runs the notification service on its own. A detached thread waits for the permission to be
 * decided, posts one note with a single button, and ends the process after two minutes. Meanwhile
 * the service's answer callback prints any answer and ends the process at once. The calling thread
 * only runs a GLib main loop that never quits.
 */
#include "desktop/notify/notify_self_test.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/log.h"
#include "desktop/detached_thread.h"
#include "desktop/notify/notify.h"
#include "desktop/notify/notify_service.h"
#include "desktop/notify/permissions.h"

namespace pelorin::desktop {
namespace {

// Writes a whole line to standard output at once.
void print_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void end_process() {
  // _Exit skips atexit handlers and need not flush stdio buffers, so every stream is flushed first
  // or the last printed line could be lost.
  std::fflush(nullptr);
  std::_Exit(0);
}

[[noreturn]] void notify_test_thread(NotificationService& to) {
  // Checks the word up to 50 times, 200 ms apart (10 seconds in all), asking for fresh settings
  // each time until it is neither "unknown" nor "undetermined".
  for (int i = 0; i < 50; ++i) {
    std::string word = authorization_word();
    if (word != "unknown" && word != "undetermined") break;
    to.refresh_settings();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  print_line("notify-test: permission " + authorization_word());
  NativeNote note;
  note.id = "test:done";
  note.title = "Draft the board pack";
  note.body = "Finished: waiting for you";
  note.actions = {{"open", "Show"}};
  note.sound = true;
  // The registry only supplies the note's category; it lives on this thread, whose function never
  // returns.
  CategoryRegistry categories;
  to.post(note, categories.use(note.id, note.actions));
  print_line("notify-test: posted; waiting up to 2 minutes for a button");
  std::this_thread::sleep_for(std::chrono::minutes(2));
  print_line("notify-test: no answer");
  end_process();
}

}  // namespace

int run_notify_test(std::function<void(NotificationSettings)> apply_settings) {
  if (!running_from_bundle()) {
    log::write_stderr_line("notify-test: run it from the built Pelorin.app (macOS needs an app bundle)");
    return 0;
  }
  NotificationService& test = freedesktop_notifications(
      [](NotifyAnswer answer) {
        print_line("notify-test: " + answer.id + " \u2192 " + answer.action);
        end_process();
      },
      std::move(apply_settings));
  test.refresh_settings();
  spawn_detached_or_die("", [&test] { notify_test_thread(test); });
  // No window, tray, server or poller: the bus thread and the test thread do
  // the work, and this thread runs the default main context for the settings.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace pelorin::desktop
