/*
 * Builds the two shell scripts that outlive this process and start the placed copy, and keeps the
 * hand-over state and the private runtime folder for the keep-volume marker. Both scripts poll
 * until this process ($0) is gone, drop file arguments that no longer exist, and start the copy's
 * executable in the background with the rest. After a second, the hand-over script then deletes
 * the marker if it exists, or otherwise unmounts the volume. HandoverState guards its pending
 * files, placed copy and eject volume with one mutex. relaunch_copy_with writes the marker when a
 * forwarded file lies on the volume to be ejected, then starts the forward script detached.
 */
#include "desktop/placement/handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/files.h"
#include "common/process.h"
#include "desktop/placement/bundle_copy.h"
#include "desktop/placement/placement.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {

namespace {

// Inside single quotes nothing is special, so each embedded quote becomes '\'' (close, escaped
// quote, reopen); for example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Separating with "; " runs each statement whatever the previous one returned.
std::string join_statements(const std::vector<std::string>& statements) {
  std::string out;
  for (const auto& s : statements) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

// Keeps the files that exist as the positional parameters.
constexpr const char* kKeepExistingFiles = "for f; do shift; [ -e \"$f\" ] && set -- \"$@\" \"$f\"; done";
// Starts the copy with them; when a copy already runs, this launch hands them over and ends.
constexpr const char* kStartCopy = "( \"$d\" \"$@\" </dev/null >/dev/null 2>&1 & )";
// kill -0 sends no signal and only tests whether pid $0 still exists; the loop checks every 0.2 s.
constexpr const char* kWaitForExit = "while kill -0 \"$0\" 2>/dev/null; do sleep 0.2; done";

}  // namespace

std::string handover_script(const fs::path& umount) {
  // Only the umount path is spliced into the script text and needs quoting; every other value
  // arrives as a positional parameter.
  std::string u = shell_quoted(umount.string());
  // An unmount is tried only for a non-empty $e. An existing marker is deleted instead of
  // unmounting, so it is used once. If plain umount fails, umount -l is tried.
  return join_statements({kWaitForExit, "d=\"$1\"", "e=\"$2\"", "k=\"$3\"", "shift 3", kKeepExistingFiles, kStartCopy,
                          "if [ -n \"$e\" ]; then sleep 1; if [ -e \"$k\" ]; then rm -f \"$k\"; else " + u +
                              " \"$e\" || " + u + " -l \"$e\"; fi; fi"});
}

std::string forward_script() {
  // Unlike the hand-over, this script starts the copy only when at least one file still exists,
  // and it never unmounts.
  return join_statements({kWaitForExit, "sleep 1", "d=\"$1\"", "shift", kKeepExistingFiles,
                          std::string("if [ $# -gt 0 ]; then ") + kStartCopy + "; fi"});
}

HandoverState::Decision HandoverState::route(const std::vector<fs::path>& files, bool setup_started,
                                             bool placement_pending) {
  std::lock_guard lock(mutex_);
  // Once a copy is placed, every file is forwarded whatever the start-up flags say. Before that,
  // files queue until setup has started and placement is no longer pending; otherwise this process
  // opens them.
  if (placed_) return {Route::forward, *placed_};
  if (!setup_started || placement_pending) {
    pending_.insert(pending_.end(), files.begin(), files.end());
    return {Route::queue, {}};
  }
  return {Route::open, {}};
}

void HandoverState::append(const std::vector<fs::path>& files) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), files.begin(), files.end());
}

std::vector<fs::path> HandoverState::take() {
  std::lock_guard lock(mutex_);
  // std::exchange leaves pending_ empty, so each file is taken exactly once.
  return std::exchange(pending_, {});
}

std::vector<fs::path> HandoverState::snapshot() {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<fs::path> HandoverState::take_and_place(const fs::path& copy, const std::optional<fs::path>& volume,
                                                    std::optional<fs::path>& eject) {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> files = std::exchange(pending_, {});
  // The eject volume is kept only when volume_can_eject accepts it for the files just taken;
  // eject_ records the same value for relaunch_copy_with.
  eject = volume_can_eject(volume, files) ? volume : std::nullopt;
  eject_ = eject;
  placed_ = copy;
  return files;
}

std::optional<fs::path> HandoverState::placed_copy() {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::optional<fs::path> HandoverState::eject_volume() {
  std::lock_guard lock(mutex_);
  return eject_;
}

HandoverState& handover_state() {
  // A function-local static is initialised once, even when first reached from several threads.
  static HandoverState state;
  return state;
}

std::optional<fs::path> private_runtime_dir() {
  fs::path dir;
  // Prefers the configured runtime path, then $XDG_RUNTIME_DIR/pelorin when that is absolute, else
  // /tmp/pelorin-{uid}.
  if (!system_paths().runtime.empty()) {
    dir = system_paths().runtime;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    dir = fs::path(runtime) / "pelorin";
  } else {
    dir = fs::path("/tmp") / ("pelorin-" + std::to_string(::getuid()));
  }
  // mkdir creates only the last component, so a missing parent fails. EEXIST is accepted because
  // the checks that follow decide whether an existing folder is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Opened without following a link, then checked: ours, a folder, nobody else may enter.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // (st_mode & 077) == 0 means no group or other permission bits are set.
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return dir;
}

std::optional<fs::path> keep_volume_marker_path() {
  auto dir = private_runtime_dir();
  if (!dir) return std::nullopt;
  return *dir / ("keep-volume-" + std::to_string(::getpid()));
}

void start_shell_script(const std::string& script, const std::vector<std::string>& args) {
  const fs::path& sh = system_paths().sh;
  process::SpawnOptions options;
  options.program = sh.string();
  // With -c, the first argument after the script becomes $0 and the rest $1 onwards, which is how
  // the scripts receive the pid as $0.
  options.argv = {sh.string(), "-c", script};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.new_session = true;  // outlives this process and its process group
  // Not waited for: the script itself waits for this process to end, so it never
  // ends before us. A failure to start it is ignored.
  (void)process::spawn(options);
}

HandoverContext real_handover_context() {
  HandoverContext context;
  context.pid = ::getpid();
  context.state = &handover_state();
  context.marker = keep_volume_marker_path();
  context.start_script = start_shell_script;
  return context;
}

void relaunch_copy_with(const HandoverContext& context, const fs::path& copy, const std::vector<fs::path>& files) {
  std::optional<fs::path> eject = context.state->eject_volume();
  // The marker is written only when a volume is to be ejected and a marker path exists; the first
  // file inside that volume triggers the write, then the loop stops.
  if (eject && context.marker) {
    for (const auto& f : files) {
      if (!path_within(f, *eject)) continue;
      // O_NOFOLLOW refuses a link placed at the marker path; the file is created with mode 0600.
      int fd = ::open(context.marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)files::write_all(fd, "1");
        ::close(fd);
      }
      break;
    }
  }
  // The order matches forward_script's parameters: the pid as $0, the executable as $1, then the
  // files.
  std::vector<std::string> args = {std::to_string(context.pid), copy_executable(copy).string()};
  for (const auto& f : files) args.push_back(f.string());
  context.start_script(forward_script(), args);
}

void relaunch_copy(const fs::path& copy, const std::vector<fs::path>& files) {
  relaunch_copy_with(real_handover_context(), copy, files);
}

}  // namespace pelorin::desktop
