// app.pelorin.control-full: the remote-control helper with all its modes and
// operations (one-shot modes and stream mode). app.pelorin.control, the
// program that is started, hands it every start but the runs that need the
// screen alone (start_main.cpp); it lies in Contents/Helpers of the same
// bundle.

#include <malloc.h>

#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/remote/ops/driver.h"
#include "helpers/remote/ops/screen_ops.h"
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
  std::string mode = remote::mode_of(args);
  // Before any other thread starts. A stream told to stop ends with 0; a
  // one-shot run cut short ends like its watchdog, writing nothing.
  remote::end_on_sigterm(mode == "stream" ? 0 : helpers::kWatchdogExitStatus);
  if (mode == "stream") remote::stream::run_stream(args);
  // A one-shot run lasts a moment and frees and allocates its bus messages
  // in waves (a walk reads each group of values for every element at once):
  // freed memory stays with the process for the next wave instead of going
  // back to the system and faulting in again, a fifth of a walk's page faults.
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeap);
  ::mallopt(M_MMAP_THRESHOLD, kKeptHeap);
  helpers::arm_watchdog(std::chrono::seconds(150));
  std::optional<std::filesystem::path> out;
  if (auto o = helpers::arg(args, "--out")) out = *o;
  // An earlier run's result goes first: connecting to the X server or the bus
  // below may hang, and the old result must not be read as this run's.
  if (out) (void)helpers::remove_stale_file(*out);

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
