#include "desktop/placement/move_to_applications.h"

#include <fcntl.h>
#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/fd.h"
#include "common/files.h"
#include "common/text.h"
#include "common/utf8.h"
#include "desktop/server/portfinder.h"
#include "desktop/system_paths.h"
#include "desktop/placement/tool_run.h"

namespace pelorin::desktop {

namespace {

std::string lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool exists_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void retire(const PlacementEnv& env, const fs::path& path, const std::string& name) {
  if (!env.move_to_trash(path, name)) remove_tree(path);
}

// "Path=" of a Trash info entry: every byte but unreserved ones and "/" escaped.
std::string trash_info_path(const fs::path& path) { return text::percent_encode(path.string(), "/-_.~"); }

std::string deletion_date(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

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
constexpr const char* kWaitForExit = "while kill -0 \"$0\" 2>/dev/null; do sleep 0.2; done";

}  // namespace

std::optional<std::string> copy_bundle(const fs::path& source, const fs::path& destination) {
  const fs::path& cp = system_paths().cp;
  std::error_code start_error;
  auto result = run_tool(cp, {cp.string(), "-a", "--", source.string(), destination.string()}, &start_error);
  if (!result) return start_error.message();
  if (!result->succeeded()) return std::string(text::trim(lossy(result->err)));
  strip_quarantine(destination);
  return std::nullopt;
}

bool strip_quarantine(const fs::path& path) {
  if (text::has_nul(path.native())) return false;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  ::lremovexattr(path.c_str(), kQuarantineAttribute);
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::lremovexattr(it->path().c_str(), kQuarantineAttribute);
  }
  if (::getxattr(path.c_str(), kQuarantineAttribute, nullptr, 0) >= 0) return false;
  return errno == ENODATA;
}

bool same_location(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (ea || eb) return false;
  return ca == cb;
}

std::string bundle_app_name(const fs::path& path) {
  fs::path stem = path.filename().stem();
  if (stem.empty()) return "Pelorin";
  return lossy(stem.string());
}

fs::path trash_folder() {
  if (!system_paths().trash.empty()) return system_paths().trash;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return fs::path(data) / "Trash";
  return home_dir() / ".local" / "share" / "Trash";
}

bool move_to_trash_in(const fs::path& trash, const fs::path& path, const std::string& name, std::int64_t secs) {
  // A fresh account has no Trash yet: it is made the way the desktop's file
  // managers make it, with its folders for this user alone.
  fs::path files = trash / "files";
  fs::path info = trash / "info";
  if (files::create_directories(files, 0700) || files::create_directories(info, 0700)) return false;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  for (int i = 0; i < 100; ++i) {
    std::string candidate = i == 0   ? name + ".app"
                            : i == 1 ? name + " " + std::to_string(secs) + ".app"
                                     : name + " " + std::to_string(secs) + "-" + std::to_string(i) + ".app";
    if (exists_no_follow(files / candidate)) continue;
    // The info entry claims the name (created exclusively), then the rename moves the copy.
    fs::path entry = info / (candidate + ".trashinfo");
    int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string text = "[Trash Info]\nPath=" + trash_info_path(absolute) + "\nDeletionDate=" + deletion_date(secs) + "\n";
    bool written = !files::write_all(fd, text);
    ::close(fd);
    if (written && ::rename(path.c_str(), (files / candidate).c_str()) == 0) return true;
    ::unlink(entry.c_str());
    return false;
  }
  return false;
}

bool move_to_trash(const fs::path& path, const std::string& name) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return move_to_trash_in(trash_folder(), path, name, std::max<std::int64_t>(0, secs.count()));
}

std::vector<fs::path> scan_dir_matches(const fs::path& folder, const std::string& file, const std::string& tag) {
  std::vector<fs::path> out;
  std::string prefix = "." + file + "." + tag + "-";
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (lossy(it->path().filename().string()).starts_with(prefix)) out.push_back(it->path());
  }
  return out;
}

std::string bundle_executable_name(const fs::path& info_plist) {
  const std::string fallback = "pelorin";
  xmlDocPtr doc = xmlReadFile(info_plist.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return fallback;
  std::optional<std::string> name;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr dict = nullptr;
  for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "dict")) {
      dict = n;
      break;
    }
  }
  for (xmlNodePtr n = dict ? dict->children : nullptr; n && !name; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, BAD_CAST "key")) continue;
    xmlChar* key = xmlNodeGetContent(n);
    bool wanted = key && xmlStrEqual(key, BAD_CAST "CFBundleExecutable");
    xmlFree(key);
    if (!wanted) continue;
    xmlNodePtr value = n->next;
    while (value && value->type != XML_ELEMENT_NODE) value = value->next;
    if (value && xmlStrEqual(value->name, BAD_CAST "string")) {
      xmlChar* text = xmlNodeGetContent(value);
      name = text ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
    }
    break;
  }
  xmlFreeDoc(doc);
  if (!name) return fallback;
  while (!name->empty() && name->back() == '\n') name->pop_back();
  if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") return fallback;
  return *name;
}

CopyRenames real_copy_renames() {
  CopyRenames r;
  r.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  };
  r.exchange = [](const fs::path& a, const fs::path& b) -> std::error_code {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
    return {};
  };
  return r;
}

std::optional<std::string> install_copy(const fs::path& bundle, const fs::path& copy,
                                        const std::optional<fs::path>& source, const PlacementEnv& env,
                                        const CopyRenames& renames, const CopyClock& clock) {
  std::error_code ec;
  if (source && fs::is_directory(copy, ec) && same_location(*source, copy) && env.strip_quarantine(copy)) {
    return std::nullopt;
  }
  std::string name = bundle_app_name(copy);
  if (!copy.has_parent_path()) return "no folder to copy into";
  fs::path folder = copy.parent_path();
  if (!copy.has_filename()) return "no app name";
  std::string file = lossy(copy.filename().string());
  fs::path temp = folder / ("." + file + ".new-" + std::to_string(clock.pid));

  for (const auto& leftover : scan_dir_matches(folder, file, "new")) remove_tree(leftover);
  if (auto error = env.copy_bundle(bundle, temp)) {
    remove_tree(temp);
    return *error;
  }
  fs::path plist = temp / "Contents" / "Info.plist";
  if (!is_regular_following(plist)) {
    remove_tree(temp);
    return "the copy is incomplete (no Contents/Info.plist)";
  }
  std::string exe = bundle_executable_name(plist);
  if (!is_regular_following(temp / "Contents" / "MacOS" / exe)) {
    remove_tree(temp);
    return "the copy is incomplete (no Contents/MacOS/" + exe + ")";
  }
  std::vector<fs::path> olds = scan_dir_matches(folder, file, "old");

  if (!exists_no_follow(copy)) {
    if (auto e = renames.rename(temp, copy)) {
      remove_tree(temp);
      return "couldn’t put the copy in place: " + e.message();
    }
  } else if (!renames.exchange(temp, copy)) {
    retire(env, temp, name);  // temp now holds the replaced copy
  } else {
    fs::path aside = folder / ("." + file + ".old-" + std::to_string(clock.pid) + "-" + std::to_string(clock.nanos));
    if (auto e = renames.rename(copy, aside)) {
      remove_tree(temp);
      return "couldn’t move the old copy aside: " + e.message();
    }
    if (auto e1 = renames.rename(temp, copy)) {
      if (auto e2 = renames.rename(aside, copy)) {
        return "couldn’t put the copy in place (" + e1.message() + ") nor the old one back (" + e2.message() +
               "): the old copy is at " + lossy(aside.string()) + ", the new one at " + lossy(temp.string());
      }
      remove_tree(temp);
      return "couldn’t put the copy in place: " + e1.message();
    }
    retire(env, aside, name);
  }
  for (const auto& old : olds) {
    if (exists_no_follow(old)) retire(env, old, name);
  }
  return std::nullopt;
}

std::string handover_script(const fs::path& umount) {
  std::string u = shell_quoted(umount.string());
  return join_statements({kWaitForExit, "d=\"$1\"", "e=\"$2\"", "k=\"$3\"", "shift 3", kKeepExistingFiles,
                          kStartCopy,
                          "if [ -n \"$e\" ]; then sleep 1; if [ -e \"$k\" ]; then rm -f \"$k\"; else " + u +
                              " \"$e\" || " + u + " -l \"$e\"; fi; fi"});
}

std::string forward_script() {
  return join_statements({kWaitForExit, "sleep 1", "d=\"$1\"", "shift", kKeepExistingFiles,
                          std::string("if [ $# -gt 0 ]; then ") + kStartCopy + "; fi"});
}

HandoverState::Decision HandoverState::route(const std::vector<fs::path>& files, bool setup_started,
                                             bool placement_pending) {
  std::lock_guard lock(mutex_);
  if (placed_) return {Route::forward, *placed_};
  if (!setup_started || placement_pending) {
    pending_.insert(pending_.end(), files.begin(), files.end());
    return {Route::queue, {}};
  }
  return {Route::open, {}};
}

HandoverState::Decision HandoverState::peek(bool setup_started, bool placement_pending) {
  std::lock_guard lock(mutex_);
  if (placed_) return {Route::forward, *placed_};
  if (!setup_started || placement_pending) return {Route::queue, {}};
  return {Route::open, {}};
}

void HandoverState::append(const std::vector<fs::path>& files) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), files.begin(), files.end());
}

std::vector<fs::path> HandoverState::take() {
  std::lock_guard lock(mutex_);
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
  static HandoverState state;
  return state;
}

std::optional<fs::path> private_runtime_dir() {
  fs::path dir;
  if (!system_paths().runtime.empty()) {
    dir = system_paths().runtime;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    dir = fs::path(runtime) / "pelorin";
  } else {
    dir = fs::path("/tmp") / ("pelorin-" + std::to_string(::getuid()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Opened without following a link, then checked: ours, a folder, nobody else may enter.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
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

fs::path copy_executable(const fs::path& copy) {
  return copy / "Contents" / "MacOS" / bundle_executable_name(copy / "Contents" / "Info.plist");
}

std::expected<fs::path, std::string> move_to_applications_with(const MoveContext& context, bool open_existing) {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  if (!context.bundle) return std::unexpected("Pelorin isn’t running from an app bundle");
  const fs::path& bundle = *context.bundle;
  const fs::path& target = context.target;
  if (auto ec = files::create_directories(target, 0777)) {
    return std::unexpected("Couldn’t create " + lossy(target.string()) + ": " + ec.message());
  }
  fs::path copy = target / bundle.filename();
  if (!open_existing && exists_following(copy) && context.server_is_up()) {
    return std::unexpected(
        "Pelorin is already open from Applications. Quit it there first (Pelorin menu → Quit), then try again.");
  }
  const PlacementEnv& env = context.env;
  std::optional<std::string> kind = placement_kind(bundle, context.places);
  std::optional<fs::path> source = resolve_translocated(bundle, context.places, env);
  if (!open_existing) {
    if (auto reason = install_copy(bundle, copy, source, env, context.renames, context.clock)) {
      return std::unexpected("Couldn’t copy Pelorin to " + lossy(target.string()) + ": " + *reason);
    }
    if (kind == "downloads") {
      env.move_to_trash(bundle, bundle_app_name(bundle));
    } else if (kind == "translocated" && source && path_within(*source, context.places.home) &&
               !same_location(*source, copy)) {
      env.move_to_trash(*source, bundle_app_name(*source));
    }
  }
  std::optional<fs::path> volume = volume_of(bundle, source, context.places.volumes, env);
  std::optional<fs::path> eject;
  std::vector<fs::path> files = context.state->take_and_place(copy, volume, eject);

  std::vector<std::string> args = {std::to_string(context.clock.pid), copy_executable(copy).string(),
                                   eject ? eject->string() : "", context.marker ? context.marker->string() : ""};
  for (const auto& f : files) args.push_back(f.string());
  context.start_script(handover_script(system_paths().umount), args);
  return copy;
}

void start_shell_script(const std::string& script, const std::vector<std::string>& args) {
  const fs::path& sh = system_paths().sh;
  process::SpawnOptions options;
  options.program = sh.string();
  options.argv = {sh.string(), "-c", script};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.new_session = true;  // outlives this process and its process group
  // Not waited for: the script itself waits for this process to end, so it never
  // ends before us. A failure to start it is ignored.
  (void)process::spawn(options);
}

MoveContext real_move_context() {
  MoveContext context;
  context.bundle = bundle_path();
  context.target = applications_target();
  context.places = current_placement_places();
  context.env = standard_placement_env();
  context.renames = real_copy_renames();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  context.clock.pid = ::getpid();
  context.clock.nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  context.server_is_up = [] { return server_is_up(); };
  context.state = &handover_state();
  context.marker = keep_volume_marker_path();
  context.start_script = start_shell_script;
  return context;
}

void relaunch_copy_with(const MoveContext& context, const fs::path& copy, const std::vector<fs::path>& files) {
  std::optional<fs::path> eject = context.state->eject_volume();
  if (eject && context.marker) {
    for (const auto& f : files) {
      if (!path_within(f, *eject)) continue;
      int fd = ::open(context.marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)files::write_all(fd, "1");
        ::close(fd);
      }
      break;
    }
  }
  std::vector<std::string> args = {std::to_string(context.clock.pid), copy_executable(copy).string()};
  for (const auto& f : files) args.push_back(f.string());
  context.start_script(forward_script(), args);
}

void relaunch_copy(const fs::path& copy, const std::vector<fs::path>& files) {
  MoveContext context;
  context.clock.pid = ::getpid();
  context.state = &handover_state();
  context.marker = keep_volume_marker_path();
  context.start_script = start_shell_script;
  relaunch_copy_with(context, copy, files);
}

}  // namespace pelorin::desktop
