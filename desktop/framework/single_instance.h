// Single instance: the first launch listens on a per-user Unix socket; a later
// launch hands its arguments and working directory over and ends.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a private folder of ours,
// else in "<home>/.cache/<identifier>", a folder we create with mode 0700 and
// accept only when we own it and nobody else can write it. The listener
// accepts only peers of our own user id, and gives each one two seconds for
// its whole line.
//
// Wire form: the second launch sends one JSON line {"args":[...],"cwd":"..."}
// and waits for the line "ok". Arguments and the folder are bytes, as the
// system gave them: a text that is not UTF-8 goes as an array of its byte
// values ([98,97,255]) instead of a string, so that a file name arrives exactly
// as it was named.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::framework {

struct SecondLaunch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// The socket path for `identifier`, creating its private folder when needed.
// `runtime_dir` is $XDG_RUNTIME_DIR (empty when unset), `home_dir` is $HOME.
std::expected<std::string, std::string> single_instance_socket_path(const std::string& identifier,
                                                                    const std::string& runtime_dir,
                                                                    const std::string& home_dir);

// Hands `launch` to a running instance; true when it took it.
bool hand_over(const std::string& socket_path, const SecondLaunch& launch);

class InstanceListener {
 public:
  using Callback = std::function<void(SecondLaunch)>;
  // Binds the socket (replacing a stale one no process listens on) and serves
  // it on a thread of its own; `callback` runs on that thread.
  static std::expected<std::unique_ptr<InstanceListener>, std::string> start(const std::string& socket_path,
                                                                             Callback callback);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(int fd, std::string path, Callback callback);
  void serve();
  int fd_;
  std::string path_;
  Callback callback_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Parses one hand-over line; nullopt when malformed.
std::optional<SecondLaunch> parse_hand_over(const std::string& line);

}  // namespace pelorin::framework
