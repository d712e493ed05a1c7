// Handing over to the moved copy: the files that wait for start-up and the
// copy they go to once there is one, and the two shell scripts that wait for
// this process to end and then start the copy with the files it was asked to
// open (the hand-over also unmounts the disk image it came from).
//
// Threads: HandoverState is safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::desktop {

namespace fs = std::filesystem;

// Shell script texts: given to "/bin/sh -c" with the positional parameters
// $0 = this process id, $1 = the copy's executable, then (hand-over only)
// $2 = the volume to unmount or "", $3 = the keep-volume marker, then the files.
std::string handover_script(const fs::path& umount);
std::string forward_script();

// The files that wait for start-up, the copy this process hands over to, and
// the volume the hand-over unmounts, behind one lock: taking the waiting
// files and naming the copy happen together, so a file that arrives in
// between is forwarded rather than left in a list nobody takes.
class HandoverState {
 public:
  enum class Route { forward, queue, open };
  struct Decision {
    Route route = Route::open;
    fs::path copy;  // forward: the new copy
  };
  // The route for newly opened files; queued files are appended here.
  Decision route(const std::vector<fs::path>& files, bool setup_started, bool placement_pending);
  void append(const std::vector<fs::path>& files);
  std::vector<fs::path> take();
  std::vector<fs::path> snapshot();
  // Takes the waiting files and, in the same step, names the copy and the
  // volume to unmount (none when one of the files lies on it).
  std::vector<fs::path> take_and_place(const fs::path& copy, const std::optional<fs::path>& volume,
                                       std::optional<fs::path>& eject);
  std::optional<fs::path> placed_copy();
  std::optional<fs::path> eject_volume();

 private:
  std::mutex mutex_;
  std::vector<fs::path> pending_;
  std::optional<fs::path> placed_;
  std::optional<fs::path> eject_;
};
HandoverState& handover_state();

// The private runtime folder of this user for the shell's markers, created
// (mode 0700) without following links; none when it is not ours alone.
std::optional<fs::path> private_runtime_dir();
// "{private runtime folder}/keep-volume-{pid}", or none.
std::optional<fs::path> keep_volume_marker_path();

// Starts "/bin/sh -c script args..." detached, standard streams on the null device.
void start_shell_script(const std::string& script, const std::vector<std::string>& args);

// What a hand-over reaches the world through: this process, the waiting
// files, the keep-volume marker, and the start of a script (tests capture it).
struct HandoverContext {
  pid_t pid = 0;
  HandoverState* state = nullptr;
  std::optional<fs::path> marker;
  // Starts "/bin/sh -c script args..." and does not wait.
  std::function<void(const std::string& script, const std::vector<std::string>& args)> start_script;
};
HandoverContext real_handover_context();

// Files opened after the hand-over: a forward script opens them with the copy
// once this process has ended; a file on the volume being unmounted keeps it.
void relaunch_copy(const fs::path& copy, const std::vector<fs::path>& files);
void relaunch_copy_with(const HandoverContext& context, const fs::path& copy, const std::vector<fs::path>& files);

}  // namespace pelorin::desktop
