// app.pelorin.control: the program that is started. It only reads the
// request and replaces itself, same arguments, with the program that serves
// it: a "run" whose operation needs the screen alone ("caps", "screenshot",
// "shot") goes to app.pelorin.control-screen (screen_main.cpp), which loads
// only the X and JPEG libraries; every other mode and operation, and any
// request this start cannot read, to app.pelorin.control-full (main.cpp).
// Both lie in the bundle's Contents/Helpers, since Contents/MacOS holds the
// helper's executable alone (in the build tree, beside this program).
// Linked statically, this start loads no library at all: a one-shot run of
// the full program pays for one program's loading, not two.
#include <unistd.h>

#include <filesystem>

#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/remote/ops/screen_ops.h"

namespace {

using namespace pelorin;

// Replaces this process with `program`: in a bundle it lies in
// Contents/Helpers, in the build tree beside this one.
[[noreturn]] void hand_over(const char* program, char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& path : {self.parent_path().parent_path() / "Helpers" / program, self.parent_path() / program}) {
      argv[0] = const_cast<char*>(path.c_str());
      ::execv(path.c_str(), argv);  // returns only when it cannot run that file
    }
  }
  helpers::exit_now(1);  // an incomplete installation: nothing can serve the start
}

}  // namespace

int main(int argc, char** argv) {
  auto args = helpers::argv_strings(argc, argv);
  hand_over(remote::display_request(args) ? "app.pelorin.control-screen" : "app.pelorin.control-full", argv);
}
