// app.pelorin.control-screen: serves a "run" whose operation needs the screen
// alone ("caps", "screenshot", "shot"), loading only the X and JPEG
// libraries. The program that is started (start_main.cpp) hands those runs
// here and every other start to app.pelorin.control-full; a start it does not
// serve ends with status 1 and writes nothing.
#include <unistd.h>

#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "platform/x11/xlib_display.h"
#include "helpers/remote/display_request.h"
#include "helpers/remote/one_shot_start.h"
#include "helpers/remote/ops/screen_ops.h"
#include "helpers/remote/x11_display_screen.h"

int main(int argc, char** argv) {
  using namespace pelorin;
  auto args = helpers::argv_strings(argc, argv);
  auto request = remote::display_request(args);
  if (!request) helpers::exit_now(1);
  auto out = remote::start_one_shot(args);
  ::unlink(helpers::arg(args, "--in")->c_str());

  x11::XDisplay display;
  remote::X11DisplayScreen screen(display);
  auto result = remote::display_op(*request->string("op"), *request, screen, remote::recorder_folder());
  helpers::finish(out, *result);
}
