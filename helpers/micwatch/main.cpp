// app.pelorin.micwatch: prints {"apps":[...]} whenever the set of programs
// recording from a microphone changes, until its parent process changes.
#include <signal.h>
#include <unistd.h>

#include "common/files.h"
#include "helpers/common/clock.h"
#include "helpers/common/exit.h"
#include "helpers/common/quiet_stderr.h"
#include "helpers/micwatch/mic_watch.h"
#include "helpers/micwatch/pulse_recordings.h"
#include "platform/apps/app_identity.h"

int main() {
  // The starter is the parent now: one that ends while the connection below is
  // being made is still noticed.
  const pid_t parent = getppid();
  pelorin::helpers::quiet_stderr();
  // A starter that has gone leaves a closed pipe: the write fails with EPIPE
  // and the watch ends normally instead of by the signal.
  signal(SIGPIPE, SIG_IGN);
  auto write_line = [](const std::string& line) { return !pelorin::files::write_all(STDOUT_FILENO, line + "\n"); };
  // Never starts a sound server of its own: while none runs nobody records, and
  // one that starts later is connected to.
  auto pulse = pelorin::audio::PulseContext::open("Pelorin microphone watch", /*autospawn=*/false);
  // Only a client library that cannot even be set up leaves nothing to watch with.
  if (!pulse) {
    write_line(std::string(pelorin::micwatch::kUnsupportedLine));
    pelorin::helpers::exit_now(0);
  }
  pelorin::micwatch::PulseRecordings recordings(**pulse);
  auto bundle_of = [](int pid) { return pelorin::apps::identify_process(pid).bundle.value_or(""); };
  pelorin::micwatch::watch_mic(recordings, pelorin::helpers::real_clock(), {parent, getppid, write_line, bundle_of});
  pelorin::helpers::exit_now(0);
}
