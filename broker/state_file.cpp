/*
 * Finds the state directory and builds broker.json text from pid, port, token, protocol version,
 * start time and implementation tag. It publishes that text with mode 0600 through
 * files::publish_atomically, using the "<name>.<pid>.tmp" temporary. At shutdown the file is
 * removed only when the pid recorded in it is the current process's.
 */
#include "broker/state_file.h"

#include <unistd.h>

#include "broker/version.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/random.h"

namespace pelorin::broker {

std::filesystem::path resolve_state_directory(std::optional<std::string> lh_home, std::optional<std::string> home) {
  // LH_HOME wins even when empty; an empty directory then makes state_file_path a bare
  // "broker.json" in the current directory.
  if (lh_home) return std::filesystem::path(*lh_home);
  if (home) return std::filesystem::path(*home) / ".loomhall";
  return std::filesystem::path("/.loomhall");
}

void create_state_directory(const std::filesystem::path& directory) {
  (void)files::create_directories(directory, 0700);
}

std::filesystem::path state_file_path(const std::filesystem::path& directory) {
  return directory.empty() ? std::filesystem::path("broker.json") : directory / "broker.json";
}

std::expected<std::string, std::error_code> make_access_token() { return random::hex_token(24); }

std::string state_file_content(pid_t pid, std::uint16_t port, const std::string& token, std::uint64_t started_at) {
  json::OrderedJson state;
  // OrderedJson keeps insertion order, so the text always lists pid, port, token, version,
  // startedAt and impl in that order.
  state["pid"] = pid;
  state["port"] = port;
  state["token"] = token;
  state["version"] = kProtocolVersion;
  state["startedAt"] = started_at;
  state["impl"] = kImplementationTag;
  return json::dump(state);
}

std::error_code write_state_file(const std::filesystem::path& path, pid_t pid, std::uint16_t port,
                                 const std::string& token) {
  std::string content = state_file_content(pid, port, token, log::now_millis());
  return files::publish_atomically(path, files::temporary_path_for(path), content, 0600);
}

void remove_state_file_if_ours(const std::filesystem::path& path) {
  auto text = files::read_all(path);
  if (!text) return;
  auto state = json::parse(*text);
  if (!state) return;
  auto pid = json::get_integer<std::int64_t>(*state, "pid");
  // A missing, non-integer or negative pid, or any pid other than getpid(), leaves the file alone,
  // so a file rewritten by another process survives.
  if (!pid || *pid < 0 || *pid != static_cast<std::int64_t>(::getpid())) return;
  // The error_code overload of remove does not throw, and its result is dropped.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace pelorin::broker
