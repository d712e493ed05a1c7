// app.pelorin.speakers: the speaker watcher.
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "common/files.h"
#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/sigterm_thread.h"
#include "platform/atspi/applications.h"
#include "helpers/speakers/atspi_meeting_source.h"
#include "helpers/speakers/program.h"
#include "helpers/speakers/scan.h"

int main(int argc, char** argv) {
  using namespace pelorin;
  // Static so that the SIGTERM lambda, which captures nothing, can still reach the source and the
  // watched Speakers.
  static speakers::AtspiMeetingSource source;
  // Stays null until watch mode reports its Speakers through the host's watching callback, so a
  // SIGTERM before then exits without putting switches back.
  static std::atomic<speakers::Speakers*> watching{nullptr};
  // SIGTERM ends the process at once, whatever the loop is waiting on, after
  // putting the web-content switches back.
  (void)helpers::start_sigterm_thread([] {
    if (auto* s = watching.load()) s->switches.put_back(source);
    helpers::exit_now(0);
  });
  // Bounds each AT-SPI call, so one application that does not answer cannot hold up the watcher
  // indefinitely.
  atspi::set_call_timeout(2000);

  auto args = helpers::argv_strings(argc, argv);
  speakers::ProgramHost host{
      source,
      helpers::real_clock(),
      [] {
        // Wall time in milliseconds since the epoch, kept apart from the injected Clock.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      ::getpid(),
      [](std::string_view s) { (void)files::write_all(1, s); },
      [](std::string_view s) { (void)files::write_all(2, s); },
      [](speakers::Speakers& s) { watching.store(&s); },
  };
  // The status from run_program becomes the exit code through exit_now rather than through a
  // return from main.
  helpers::exit_now(speakers::run_program(args, host));
}
