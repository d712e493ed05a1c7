#include "desktop/framework/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/files.h"
#include "common/json.h"
#include "common/socket_read.h"
#include "common/unix_socket.h"
#include "common/utf8.h"

namespace pelorin::framework {

namespace {

constexpr std::size_t kMaxLine = 1 << 20;
// A client of the listener has this long for its whole line, so that a slow
// one cannot hold the listener from the launches behind it.
constexpr auto kClientTimeLimit = std::chrono::seconds(2);
// A second launch waits this long for the running instance's answer.
constexpr auto kHandOverTimeLimit = std::chrono::seconds(5);

// A folder we own, that is not a link and that nobody else may write.
bool private_folder(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

std::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  auto addr = unix_socket::address_of(path);
  if (!addr) return std::unexpected("socket path too long: " + path);
  return *addr;
}

void set_send_timeout(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to a line feed (not included) within `limit` for the whole line;
// nullopt on error, time-out or overlong input.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
  auto line = socket_read::read_line_by(fd, kMaxLine + 1, std::chrono::steady_clock::now() + limit,
                                        /*need_line_feed=*/true);
  if (!line) return std::nullopt;
  line->pop_back();
  return line;
}

// A text as it travels: a JSON string when it is UTF-8, else its bytes (a
// string would have them replaced, and a file name would name another file).
json::Json wire_text(const std::string& text) {
  if (utf8::is_valid(text)) return text;
  json::Json bytes = json::Json::array();
  for (unsigned char c : text) bytes.push_back(c);
  return bytes;
}

std::optional<std::string> text_from_wire(const json::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string text;
  for (const auto& byte : value) {
    auto n = json::as_integer<unsigned char>(byte);
    if (!n) return std::nullopt;
    text.push_back(static_cast<char>(*n));
  }
  return text;
}

enum class HandOver { taken, nobody_listens, no_answer };

HandOver try_hand_over(const std::string& socket_path, const SecondLaunch& launch) {
  auto addr = address_of(socket_path);
  if (!addr) return HandOver::no_answer;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::no_answer;
  set_send_timeout(fd, kHandOverTimeLimit);
  HandOver result = HandOver::no_answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
    json::Json args = json::Json::array();
    for (const auto& arg : launch.args) args.push_back(wire_text(arg));
    json::Json message = {{"args", std::move(args)}, {"cwd", wire_text(launch.cwd)}};
    std::string line = message.dump(-1, ' ', false, json::Json::error_handler_t::replace) + "\n";
    if (!files::write_all(fd, line)) {
      auto answer = read_line(fd, kHandOverTimeLimit);
      if (answer && *answer == "ok") result = HandOver::taken;
    }
  } else if (errno == ECONNREFUSED) {
    result = HandOver::nobody_listens;
  }
  close(fd);
  return result;
}

}  // namespace

std::expected<std::string, std::string> single_instance_socket_path(const std::string& identifier,
                                                                    const std::string& runtime_dir,
                                                                    const std::string& home_dir) {
  std::string name = identifier + "_si.sock";
  if (!runtime_dir.empty() && runtime_dir.front() == '/' && private_folder(runtime_dir)) {
    return runtime_dir + "/" + name;
  }
  // Not a shared folder such as /tmp, where another user could make the folder first.
  if (home_dir.empty() || home_dir.front() != '/') return std::unexpected(std::string("no home folder"));
  std::string folder = home_dir + "/.cache/" + identifier;
  if (auto ec = files::create_directories(folder, 0700)) {
    return std::unexpected("cannot create " + folder + ": " + files::describe(ec));
  }
  if (!private_folder(folder)) return std::unexpected(folder + " is not a private folder of this user");
  return folder + "/" + name;
}

std::optional<SecondLaunch> parse_hand_over(const std::string& line) {
  auto message = json::parse(line);
  if (!message) return std::nullopt;
  const json::Json* args = json::member(*message, "args");
  const json::Json* cwd_value = json::member(*message, "cwd");
  std::optional<std::string> cwd = cwd_value ? text_from_wire(*cwd_value) : std::nullopt;
  if (!args || !args->is_array() || !cwd) return std::nullopt;
  SecondLaunch launch{{}, *cwd};
  for (const auto& value : *args) {
    auto arg = text_from_wire(value);
    if (!arg) return std::nullopt;
    launch.args.push_back(std::move(*arg));
  }
  return launch;
}

bool hand_over(const std::string& socket_path, const SecondLaunch& launch) {
  return try_hand_over(socket_path, launch) == HandOver::taken;
}

std::expected<std::unique_ptr<InstanceListener>, std::string> InstanceListener::start(const std::string& socket_path,
                                                                                      Callback callback) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  auto listening = unix_socket::listen_private(socket_path, 8);
  // A left-over socket nobody listens on is stale (our folder, so ours to
  // remove). A listener that is merely slow to answer is not: taking its
  // socket would leave two instances running.
  if (!listening && listening.error() == std::errc::address_in_use &&
      try_hand_over(socket_path, SecondLaunch{{}, ""}) == HandOver::nobody_listens && unlink(socket_path.c_str()) == 0) {
    listening = unix_socket::listen_private(socket_path, 8);
  }
  if (!listening) return std::unexpected("listen on " + socket_path + ": " + listening.error().message());
  return std::unique_ptr<InstanceListener>(new InstanceListener(*listening, socket_path, std::move(callback)));
}

InstanceListener::InstanceListener(int fd, std::string path, Callback callback)
    : fd_(fd), path_(std::move(path)), callback_(std::move(callback)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(fd_);
  unlink(path_.c_str());
}

void InstanceListener::serve() {
  while (!stopping_) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    bool ours = unix_socket::peer_runs_as(client, getuid());
    std::optional<SecondLaunch> launch;
    if (ours) {
      set_send_timeout(client, kClientTimeLimit);
      if (auto line = read_line(client, kClientTimeLimit)) launch = parse_hand_over(*line);
      if (launch) files::write_all(client, "ok\n");
    }
    close(client);
    // The empty probe of a starting instance checking for a stale socket carries no launch.
    if (launch && !launch->args.empty() && callback_) callback_(std::move(*launch));
  }
}

}  // namespace pelorin::framework
