// How one sign-in ends: the outcome of the web session and the starter's
// "close" mapped to the printed callback and the exit status.
//
// Threads: every call runs on the main loop's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::signin {

enum class SessionEnd { callback, user_cancelled, failed };

class SigninHost {
 public:
  virtual ~SigninHost() = default;
  // Writes `line` and "\n" to standard output when given, then ends the process.
  virtual void finish(int status, const std::optional<std::string>& line) = 0;
  virtual bool start_session() = 0;
  virtual void cancel_session() = 0;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class SigninFlow {
 public:
  explicit SigninFlow(SigninHost& host) : host_(host) {}

  // Starts the web session; a session that will not start ends with 2.
  void start();
  // The session ended: with the callback address, by the user, or by a failure.
  void session_ended(SessionEnd end, const std::string& callback = {});
  // The starter called the sign-in off ("close" or end of standard input).
  void close();

  static constexpr std::chrono::milliseconds kCloseGrace{2000};

 private:
  SigninHost& host_;
  bool session_started_ = false;
  bool closed_by_server_ = false;
};

}  // namespace pelorin::signin
