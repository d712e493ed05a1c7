// app.pelorin.control: the program that is started. A "run" whose operation
// needs the screen alone ("caps", "screenshot", "shot") is served here; every
// other mode and operation, and any request this start cannot read, goes to
// app.pelorin.control-full (main.cpp), which replaces this process with the
// same arguments. It lies in the bundle's Contents/Helpers, since
// Contents/MacOS holds the helper's executable alone (in the build tree,
// beside this program). A screenshot so loads only the X and JPEG
// libraries: most of a one-shot run's time went to starting the full
// program's accessibility, D-Bus, GLib, ICU and media libraries.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/files.h"
#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/common/request.h"
#include "helpers/platform/x11/xlib_display.h"
#include "helpers/remote/driver.h"
#include "helpers/remote/screen_ops.h"
#include "helpers/remote/sigterm_ending.h"
#include "helpers/remote/x11_display_screen.h"

namespace {

using namespace pelorin;

constexpr const char* kFullProgram = "app.pelorin.control-full";

// The request of a "run" this start serves; none for every other start. It
// only reads: a request handed over is read afresh by the full program.
std::optional<helpers::Request> served_request(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "run") return std::nullopt;
  auto in = helpers::arg(args, "--in");
  if (!in) return std::nullopt;
  auto text = files::read_regular_file(*in, remote::kMaxRequestBytes);
  if (!text) return std::nullopt;
  auto request = helpers::parse_request(*text);
  if (!request) return std::nullopt;
  if (!remote::is_display_op(request->string("op").value_or(""))) return std::nullopt;
  return std::move(*request);
}

// Replaces this process with the full program: in a bundle it lies in
// Contents/Helpers, in the build tree beside this one.
[[noreturn]] void hand_over(char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& full : {self.parent_path().parent_path() / "Helpers" / kFullProgram, self.parent_path() / kFullProgram}) {
      argv[0] = const_cast<char*>(full.c_str());
      ::execv(full.c_str(), argv);  // returns only when it cannot run that file
    }
  }
  helpers::exit_now(1);  // an incomplete installation: nothing can serve the start
}

}  // namespace

int main(int argc, char** argv) {
  auto args = helpers::argv_strings(argc, argv);
  auto request = served_request(args);
  if (!request) hand_over(argv);
  // As the full program: a one-shot run cut short ends like its watchdog.
  remote::end_on_sigterm(helpers::kWatchdogExitStatus);
  helpers::arm_watchdog(std::chrono::seconds(150));
  std::optional<std::filesystem::path> out;
  if (auto o = helpers::arg(args, "--out")) out = *o;
  // An earlier run's result goes before the X server is reached (it may hang).
  if (out) (void)helpers::remove_stale_file(*out);
  ::unlink(helpers::arg(args, "--in")->c_str());

  x11::XDisplay display;
  remote::X11DisplayScreen screen(display);
  auto result = remote::display_op(*request->string("op"), *request, screen, remote::recorder_folder());
  helpers::finish(out, *result);
}
