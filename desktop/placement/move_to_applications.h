// Moving the app into the applications folder and handing over to the copy:
// the copy procedure (fresh install, update by an atomic exchange, or by
// moving the old copy aside), the Trash, and the two shell scripts that wait
// for this process to end and then start the copy with the files it was
// asked to open (and unmount the disk image it came from).
//
// Threads: move_to_applications_with runs one call at a time (a process-wide
// lock), so two overlapping calls never delete each other's temporary copy.
// HandoverState is safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/placement/placement.h"

namespace pelorin::desktop {

// The extended attribute that marks a downloaded copy.
inline constexpr const char* kQuarantineAttribute = "user.quarantine";

// Copies `source` to `destination` with "cp -a"; the error text when it cannot
// be started or fails (its standard error, trimmed, possibly empty). On success
// the quarantine attribute is removed from the copy.
std::optional<std::string> copy_bundle(const fs::path& source, const fs::path& destination);

// Removes the quarantine attribute below `path`; true when `path` is a folder
// whose attribute is then gone.
bool strip_quarantine(const fs::path& path);

// Equal paths, directly or once links are resolved.
bool same_location(const fs::path& a, const fs::path& b);

// The file name without its extension, or "Pelorin".
std::string bundle_app_name(const fs::path& path);

// The Trash folder ($XDG_DATA_HOME/Trash, or home/.local/share/Trash).
fs::path trash_folder();

// Moves `path` into `trash` (its files/ folder, with an info/ entry) as
// "{name}.app", "{name} {secs}.app" or "{name} {secs}-{i}.app" (i = 2..99),
// the first that is free. The Trash and those two folders are made (mode
// 0700) when missing. False when they cannot be made, every name is taken,
// or the rename fails.
bool move_to_trash_in(const fs::path& trash, const fs::path& path, const std::string& name, std::int64_t secs);
bool move_to_trash(const fs::path& path, const std::string& name);

// Entries of `folder` whose names begin with ".{file}.{tag}-".
std::vector<fs::path> scan_dir_matches(const fs::path& folder, const std::string& file, const std::string& tag);

// CFBundleExecutable of an Info.plist, unless missing, empty, ".", ".." or
// containing "/": then "pelorin".
std::string bundle_executable_name(const fs::path& info_plist);

// The two renames the copy procedure uses; tests make them fail.
struct CopyRenames {
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  std::function<std::error_code(const fs::path& a, const fs::path& b)> exchange;  // both stay, swapped
};
CopyRenames real_copy_renames();

struct CopyClock {
  pid_t pid = 0;
  std::int64_t nanos = 0;  // sub-second part of now
};

// Puts a copy of `bundle` at `copy`; none on success, else the reason.
std::optional<std::string> install_copy(const fs::path& bundle, const fs::path& copy,
                                        const std::optional<fs::path>& source, const PlacementEnv& env,
                                        const CopyRenames& renames, const CopyClock& clock);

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
  // Whether files would be forwarded, queued or opened now (nothing is changed).
  Decision peek(bool setup_started, bool placement_pending);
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

// Everything one move needs from the world.
struct MoveContext {
  std::optional<fs::path> bundle;
  fs::path target;  // applications_target()
  PlacementPlaces places;
  PlacementEnv env;
  CopyRenames renames;
  CopyClock clock;
  std::function<bool()> server_is_up;
  HandoverState* state = nullptr;
  std::optional<fs::path> marker;
  // Starts "/bin/sh -c script args..." and does not wait.
  std::function<void(const std::string& script, const std::vector<std::string>& args)> start_script;
};

// The command: copies (unless `open_existing`), retires old copies, hands
// over; the copy's path, or the rejection text for the page.
std::expected<fs::path, std::string> move_to_applications_with(const MoveContext& context, bool open_existing);
MoveContext real_move_context();

// The copy's executable: {copy}/Contents/MacOS/{name from its Info.plist}.
fs::path copy_executable(const fs::path& copy);

// Files opened after the hand-over: a forward script opens them with the copy
// once this process has ended; a file on the volume being unmounted keeps it.
void relaunch_copy(const fs::path& copy, const std::vector<fs::path>& files);
void relaunch_copy_with(const MoveContext& context, const fs::path& copy, const std::vector<fs::path>& files);

// Starts "/bin/sh -c script args..." detached, standard streams on the null device.
void start_shell_script(const std::string& script, const std::vector<std::string>& args);

}  // namespace pelorin::desktop
