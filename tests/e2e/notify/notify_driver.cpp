// Test driver: runs the shell's notification exchanges without a window, for
// end-to-end tests and the benchmark. Never part of a bundle.
//
//   answer <note id> <action> <window ticket>
//                          one confirm-then-act exchange with this user's server;
//                          prints acted, confirm-failed, no-ticket or ticket-refused
//   poll <window ticket>   runs the notification poller for ever
#include <cstdio>
#include <string>
#include <thread>

#include "desktop/server/http_client.h"
#include "desktop/notify/notify.h"
#include "desktop/notify/notify_answer.h"

namespace {

using namespace pelorin::desktop;

const char* outcome_word(AnswerOutcome outcome) {
  switch (outcome) {
    case AnswerOutcome::acted:
      return "acted";
    case AnswerOutcome::confirm_failed:
      return "confirm-failed";
    case AnswerOutcome::no_ticket:
      return "no-ticket";
    case AnswerOutcome::ticket_refused:
      return "ticket-refused";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "answer" && argc == 5) {
    auto request = [](std::string_view method, std::string_view path, const HttpHeader& header, std::string_view body) {
      return http_request(method, path, {header}, body);
    };
    std::puts(outcome_word(exchange_answer(request, {argv[2], argv[3]}, argv[4])));
    return 0;
  }
  if (command == "poll" && argc == 3) {
    // No main loop and no window here: the settings are kept where they
    // arrive (the bytes are atomic), opens and permission requests go nowhere.
    static Notifications notifications({.apply_settings = store_notification_settings}, argv[2]);
    notifications.start();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::fputs("usage: pelorin-notify-driver answer <id> <action> <ticket> | poll <ticket>\n", stderr);
  return 2;
}
