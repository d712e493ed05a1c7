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

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "common/files.h"
#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/remote/display_request.h"
#include "helpers/remote/run_request.h"

namespace {

using namespace pelorin;

// Nothing can serve the start (an incomplete installation): it fails as a
// one-shot run fails, leaving nothing to be taken for its answer. The earlier
// result goes, and the request file is taken as the run would take it, so an
// unlock request's password does not stay on disk.
[[noreturn]] void fail_start(const char* program, int error, std::span<const std::string> args) {
  std::string message = "app.pelorin.control: cannot run " + std::string(program) + ": " + std::strerror(error) + "\n";
  (void)files::write_all(2, message);
  if (auto out = helpers::arg(args, "--out")) (void)helpers::remove_stale_file(*out);
  if (args.size() > 1 && args[1] == "run") {
    if (auto in = helpers::arg(args, "--in")) (void)remote::take_run_request(*in);
  }
  helpers::exit_now(1);
}

// Replaces this process with `program`: in a bundle it lies in
// Contents/Helpers, in the build tree beside this one.
[[noreturn]] void hand_over(const char* program, char** argv, std::span<const std::string> args) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail_start(program, ec.value(), args);
  int error = ENOENT;  // the reason given: the last file that is there but could not run, else "not found"
  for (const auto& path : {self.parent_path().parent_path() / "Helpers" / program, self.parent_path() / program}) {
    argv[0] = const_cast<char*>(path.c_str());
    ::execv(path.c_str(), argv);  // returns only when it cannot run that file
    if (errno != ENOENT) error = errno;
  }
  fail_start(program, error, args);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = helpers::argv_strings(argc, argv);
  hand_over(remote::display_request(args) ? "app.pelorin.control-screen" : "app.pelorin.control-full", argv, args);
}
