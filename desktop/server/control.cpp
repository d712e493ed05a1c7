/*
 * Runs the per-user control socket: a listener thread makes the run folder private, listens on a
 * Unix socket under the home folder and gives each connection from this user's processes to a
 * detached thread. That thread reads one JSON request line and passes it to
 * handle_control_request, which checks the helper name, the bundle's single executable and the
 * arguments. It then starts the helper either waited, with a clamped time-out that kills its whole
 * process group, or in the background. The process-wide counters cap live connections and
 * background helpers: a slot is reserved before the work starts, given back on the failure paths,
 * and otherwise given back by the thread that finishes the work.
 */
#include "desktop/server/control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/fd.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "common/socket_read.h"
#include "common/thread.h"
#include "common/utf8.h"
#include "desktop/detached_thread.h"
#include "desktop/server/loopback.h"
#include "desktop/shell_log.h"
#include "common/unix_socket.h"

namespace pelorin::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::size_t kMaxRequestBytes = 8192;
static_assert(kHelperWaitThreadName.size() <= 15 && kControlThreadName.size() <= 15, "Linux thread names hold 15 bytes");

// A name is accepted only when it ends in ".app" with at least one character before it, holds no
// '/', '\\' or NUL, so it stays one level inside the helpers folder, and does not start with a
// dot. ".app" is too short, "a/b.app" has a slash, and "..app" starts with a dot.
bool valid_helper_name(std::string_view name) {
  return name.size() > 4 && name.ends_with(".app") && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         !name.starts_with('.');
}

// argv[0] is the executable's full path and each request argument follows as its own entry, so "a
// b" reaches the helper as one argument.
process::SpawnOptions helper_spawn_options(const fs::path& executable, const std::vector<std::string>& args) {
  process::SpawnOptions options;
  options.program = executable.string();
  options.argv.push_back(executable.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Its own process group, so that a time-out can end everything it started.
  options.new_process_group = true;
  return options;
}

std::string run_waited(const fs::path& executable, const std::vector<std::string>& args, milliseconds timeout) {
  auto child = process::spawn(helper_spawn_options(executable, args));
  if (!child) return control_error_reply("couldn't start the helper: " + child.error().message());
  // An exit yields the reply with its code, which may be absent (null). A failed wait or a
  // time-out falls through to the kills below.
  auto status = process::wait_for(*child, timeout);
  if (status && *status) return control_exit_reply((*status)->code);
  ::kill(-*child, SIGKILL);
  ::kill(*child, SIGKILL);
  (void)process::wait_for(*child);
  // Reached only after the blocking wait, so the child is reaped. The group kill reaches anything
  // the helper started in its group, and the direct kill reaches the child itself.
  return control_error_reply("the helper took too long");
}

std::string run_background(const fs::path& executable, const std::vector<std::string>& args) {
  auto& counters = control_counters();
  // fetch_add returns the old count: with a limit of 8 and eight helpers running, the next call
  // sees 8 and gives its slot back at once. The slot is held for as long as the helper runs, not
  // for as long as the request takes.
  if (counters.background_helpers.fetch_add(1) >= kMaxBackgroundHelpers) {
    counters.background_helpers.fetch_sub(1);
    return control_error_reply("too many helpers running");
  }
  auto child = process::spawn(helper_spawn_options(executable, args));
  if (!child) {
    counters.background_helpers.fetch_sub(1);
    return control_error_reply("couldn't start the helper: " + child.error().message());
  }
  pid_t pid = *child;
  // From here the waiter thread owns the slot and releases it once the helper is reaped. If the
  // thread cannot start, the slot is given back just below.
  auto ec = thread::start_detached(std::string(kHelperWaitThreadName), 0, [pid] {
    (void)process::wait_for(pid);
    control_counters().background_helpers.fetch_sub(1);
  });
  if (ec) counters.background_helpers.fetch_sub(1);
  return control_pid_reply(pid);
}

// Reads one request line: up to and including the first "\n", at most 8192
// bytes, all of it within `time_limit`.
std::optional<std::string> read_request_line(int fd, milliseconds time_limit) {
  auto line = socket_read::read_line_by(fd, kMaxRequestBytes, std::chrono::steady_clock::now() + time_limit,
                                        /*need_line_feed=*/false);
  // A failed or timed-out read, an empty line, or bytes that are not valid UTF-8 give none, and
  // the caller then writes no reply.
  if (!line || line->empty() || !utf8::is_valid(*line)) return std::nullopt;
  return line;
}

void write_json_line(int fd, const std::string& reply) { (void)send_all(fd, reply + "\n"); }

// The run folder must be a real folder of ours that nobody else may enter.
bool run_folder_private(const fs::path& dir) {
  struct stat st{};
  // lstat does not follow a final link, so a link in place of the folder fails S_ISDIR. (mode &
  // 077) == 0 requires every group and other permission bit to be clear.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Sets the run folder to 0700 when it is a real folder of ours: opened without
// following links, so that a link planted in its place never changes the mode
// of the folder it points to.
bool make_run_folder_private(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  // The path is checked again with lstat after the fchmod, so the result describes what the path
  // names now, not only the folder that was opened.
  return fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::getuid() && ::fchmod(fd.get(), 0700) == 0 &&
         run_folder_private(dir);
}

}  // namespace

ControlPaths control_paths(const std::optional<std::string>& home) {
  // With no home, everything goes under "/", giving "/.loomhall/run/control.sock".
  fs::path state = fs::path(home.value_or("/")) / ".loomhall";
  return {state / "run", state / "run" / "control.sock", state / "recorder"};
}

std::optional<fs::path> helpers_folder_for_executable(const fs::path& exe) {
  if (!exe.has_parent_path() || !exe.parent_path().has_parent_path()) return std::nullopt;
  auto contents = exe.parent_path().parent_path();
  // At the root, a folder is its own parent: for "/app" both are "/", which is refused rather than
  // taken as the contents folder.
  if (contents == exe.parent_path()) return std::nullopt;
  auto helpers = contents / "Resources" / "app" / "helpers";
  std::error_code ec;
  if (!fs::is_directory(helpers, ec)) return std::nullopt;
  return helpers;
}

std::expected<ControlRequest, std::string> parse_control_request(std::string_view line) {
  const char* ws = " \t\r\n\v\f";
  auto b = line.find_first_not_of(ws);
  // Surrounding whitespace, including the trailing "\n", is trimmed. An all-whitespace line
  // becomes empty and then fails as "not JSON".
  line = b == std::string_view::npos ? std::string_view{} : line.substr(b, line.find_last_not_of(ws) - b + 1);
  auto doc = json::parse(line);
  if (!doc) return std::unexpected(std::string("not JSON"));
  ControlRequest request;
  // Missing or mistyped fields keep the ControlRequest defaults. A JSON value that is not an
  // object, such as [1,2], parses and gives only defaults, as the tests show.
  if (auto helper = json::get_string(*doc, "helper")) request.helper = *helper;
  if (const auto* args = json::member(*doc, "args"); args && args->is_array()) {
    for (const auto& a : *args) {
      // Non-string items are skipped, not refused: ["--check",5,null,"b"] becomes ["--check","b"].
      if (a.is_string()) request.args.push_back(a.get<std::string>());
    }
  }
  if (auto wait = json::get_bool(*doc, "wait")) request.wait = *wait;
  request.timeout_ms = json::get_integer<std::uint64_t>(*doc, "timeout_ms");
  return request;
}

milliseconds clamp_helper_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return milliseconds(30000);
  // For example, 5 becomes 1000, 45000 stays, and 999999999 becomes 120000.
  return milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 1000, 120000));
}

bool file_in_recorder_folder(std::string_view file, const fs::path& recorder_dir) {
  return paths::file_directly_inside(file, recorder_dir);
}

std::expected<milliseconds, std::string> check_control_helper_args(const std::vector<std::string>& args,
                                                                   std::optional<std::uint64_t> timeout_ms,
                                                                   const fs::path& recorder_dir) {
  // args[0] must be one of four modes. After it come only "--in"/"--out" flag and file pairs;
  // flags may repeat, and the text of the first rule broken is returned.
  if (args.empty()) return std::unexpected(std::string("no mode"));
  const auto& mode = args[0];
  if (mode != "--check" && mode != "--screen-prompt" && mode != "--prompt" && mode != "run") {
    return std::unexpected("not a control helper mode: " + mode);
  }
  // Steps by two: args[i] is a flag and args[i+1] is its file. A trailing flag with no file is
  // reported as "without a file".
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const auto& flag = args[i];
    if (text::has_nul(flag)) return std::unexpected(std::string("bad argument"));
    if (flag != "--in" && flag != "--out") return std::unexpected("unexpected argument: " + flag);
    if (i + 1 >= args.size()) return std::unexpected(flag + " without a file");
    const auto& file = args[i + 1];
    if (text::has_nul(file)) return std::unexpected(std::string("bad argument"));
    if (!file_in_recorder_folder(file, recorder_dir)) {
      return std::unexpected(flag + " must be a file in Pelorin's recorder folder");
    }
  }
  return clamp_helper_timeout(timeout_ms);
}

std::optional<fs::path> helper_executable(const fs::path& macos_dir) {
  std::error_code ec;
  fs::directory_iterator it(macos_dir, ec);
  if (ec) return std::nullopt;
  // Exactly one regular file is wanted. A second one gives none, as does an empty folder or an
  // iteration error. Non-regular entries are skipped, and a link counts by what it points to.
  std::optional<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec)) continue;  // follows links
    if (found) return std::nullopt;
    found = it->path();
  }
  if (ec) return std::nullopt;
  return found;
}

std::string control_error_reply(std::string_view text) {
  json::Json reply = {{"ok", false}, {"error", std::string(text)}};
  return json::dump(reply);
}

std::string control_exit_reply(std::optional<int> code) {
  // "code" starts as null and is filled only when an exit code exists.
  json::Json reply = {{"ok", true}, {"code", nullptr}};
  if (code) reply["code"] = *code;
  return json::dump(reply);
}

std::string control_pid_reply(pid_t pid) {
  json::Json reply = {{"ok", true}, {"pid", pid}};
  return json::dump(reply);
}

ControlCounters& control_counters() {
  // A function-local static is created once, thread-safely, and is shared by the accept loop, the
  // connection threads and the helper waiters.
  static ControlCounters counters;
  return counters;
}

std::string handle_control_request(std::string_view line, const fs::path& helpers_dir, const fs::path& recorder_dir) {
  auto request = parse_control_request(line);
  if (!request) return control_error_reply(request.error());
  // Every name or bundle problem gets this same text, so a bad name cannot be told apart from a
  // missing or ambiguous bundle.
  auto not_ours = [&] { return control_error_reply("not one of Pelorin's helpers: " + request->helper); };
  if (!valid_helper_name(request->helper)) return not_ours();
  auto executable = helper_executable(helpers_dir / request->helper / "Contents" / "MacOS");
  if (!executable) return not_ours();
  // NUL bytes are refused for every helper, since an argv entry cannot hold one.
  for (const auto& a : request->args) {
    if (text::has_nul(a)) return control_error_reply("bad argument");
  }
  // Every helper gets the clamped time-out. The control helper must also pass its argument rules,
  // which return the same clamp.
  milliseconds timeout = clamp_helper_timeout(request->timeout_ms);
  if (request->helper == kControlHelper) {
    auto checked = check_control_helper_args(request->args, request->timeout_ms, recorder_dir);
    if (!checked) return control_error_reply(checked.error());
    timeout = *checked;
  }
  // A background helper ignores the time-out, and its reply is the pid rather than an exit code.
  if (request->wait) return run_waited(*executable, request->args, timeout);
  return run_background(*executable, request->args);
}

void serve_control_connection(const fs::path& helpers_dir, const fs::path& recorder_dir, int fd,
                              milliseconds request_time_limit) {
  if (auto line = read_request_line(fd, request_time_limit)) {
    write_json_line(fd, handle_control_request(*line, helpers_dir, recorder_dir));
  }
  // Bytes the client sent past the request stay unread; closing over them would
  // reset the connection and could discard the reply before the client reads it.
  // What has already arrived is read away first (bounded, without waiting).
  ::shutdown(fd, SHUT_WR);
  char rest[4096];
  // At most 16 non-blocking reads of 4096 bytes, so a client that keeps sending cannot hold this
  // thread.
  for (int i = 0; i < 16 && ::recv(fd, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
  // Gives back the slot reserved before this thread started. A direct caller must have taken one
  // first, as the tests do.
  control_counters().live_connections.fetch_sub(1);
}

void control_server_thread(std::optional<std::string> home, fs::path helpers_dir) {
  auto paths = control_paths(home);
  // The state folder is created private when missing, so the port file stays trustworthy.
  if (auto ec = files::create_directories(paths.run_dir, 0700)) {
    shell_log("no control socket: can't create " + paths.run_dir.string() + ": " + files::describe(ec));
    return;
  }
  if (!make_run_folder_private(paths.run_dir)) {
    shell_log("no control socket: " + paths.run_dir.string() + " is not a private folder of this user");
    return;
  }
  ::unlink(paths.socket.c_str());
  // A path too long for a Unix socket address is refused before listening.
  if (!unix_socket::address_of(paths.socket.native())) {
    shell_log("no control socket: path too long");
    return;
  }
  auto listening = unix_socket::listen_private(paths.socket.native(), 128);
  if (!listening) {
    shell_log("no control socket: can't listen on " + paths.socket.string());
    return;
  }
  int listener = *listening;
  uid_t me = ::getuid();
  auto& counters = control_counters();
  for (;;) {
    // SOCK_CLOEXEC keeps accepted sockets out of helpers spawned later.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors and the like: pause briefly instead of spinning on the error.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    // Connections from processes of another user are closed without a reply.
    if (!unix_socket::peer_runs_as(fd, me)) {
      ::close(fd);
      continue;
    }
    // With a limit of 4 and four connections being served, the fifth sees 4, gets "busy" on this
    // thread, and is closed.
    if (counters.live_connections.fetch_add(1) >= kMaxControlConnections) {
      counters.live_connections.fetch_sub(1);
      write_json_line(fd, control_error_reply("busy"));
      ::close(fd);
      continue;
    }
    // The lambda captures copies of both paths and the fd. The connection thread then owns the fd
    // and the slot, and serve_control_connection releases both.
    auto ec = thread::start_detached(std::string(kControlThreadName), 0,
                                     [helpers = helpers_dir, recorder = paths.recorder_dir, fd] {
                                       serve_control_connection(helpers, recorder, fd);
                                     });
    // If the thread cannot start, the slot and the fd are released here instead.
    if (ec) {
      counters.live_connections.fetch_sub(1);
      ::close(fd);
    }
  }
}

void start_control_server(std::optional<std::string> home, fs::path helpers_dir) {
  // The thread takes home and the helpers path by move. control_server_thread returns only when
  // setup fails.
  spawn_detached_or_die("", [home = std::move(home), helpers = std::move(helpers_dir)] {
    control_server_thread(home, helpers);
  });
}

}  // namespace pelorin::desktop
