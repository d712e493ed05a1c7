// app.pelorin.control-full: the remote-control helper with all its modes and
// operations (one-shot modes and stream mode). app.pelorin.control, the
// program that is started, hands it every start but the runs that need the
// screen alone (start_main.cpp); it lies in Contents/Helpers of the same
// bundle.

#include <malloc.h>

#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/remote/ops/driver.h"
#include "helpers/remote/ops/screen_ops.h"
#include "helpers/remote/one_shot_start.h"
#include "helpers/remote/sigterm_ending.h"
#include "platform/atspi/atspi_source.h"
#include "helpers/remote/stream/stream_run.h"
#include "helpers/remote/x11_platform.h"

namespace {

constexpr int kKeptHeap = 64 << 20;  // bytes; a walk of the largest size uses a few MiB

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  auto args = helpers::argv_strings(argc, argv);
  // SIGTERM is taken before any other thread starts: a stream told to stop
  // ends with 0, a one-shot run as one_shot_start.h says.
  if (remote::mode_of(args) == "stream") {
    remote::end_on_sigterm(0);
    remote::stream::run_stream(args);
  }
  auto out = remote::start_one_shot(args);
  // A one-shot run lasts a moment and frees and allocates its bus messages
  // in waves (a walk reads each group of values for every element at once):
  // freed memory stays with the process for the next wave instead of going
  // back to the system and faulting in again, a fifth of a walk's page faults.
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeap);
  ::mallopt(M_MMAP_THRESHOLD, kKeptHeap);

  x11::XDisplay display;
  x11::XcbConnection wm;
  remote::X11Screen screen(display, wm);
  remote::X11Workspace workspace(wm);
  remote::AtspiAccess access;
  atspi::AtspiSource accessibility;
  remote::X11InputPort input(display);
  remote::set_sigterm_release([&input] { input.finish(); });
  remote::Platform platform{screen, workspace, access, accessibility, input, helpers::real_clock(), remote::recorder_folder()};
  auto outcome = remote::run_one_shot(args, platform);
  input.finish();
  if (outcome.result) helpers::finish(out, *outcome.result);
  helpers::exit_now(0);
}
