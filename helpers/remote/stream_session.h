// Stream mode's session: the starter's messages dispatched to the capture,
// the injector and the clipboard; the once-a-second tick; every way the
// process ends. runStream (stream_run.cpp) builds the real parts and hands
// them over; tests drive the same class with doubles on a socket pair.
//
// Threads: handle() runs on the connection's reader thread and only parses
// and hands work on: capture work to the capture's own queue, input,
// clipboard and stop to the main queue, which runs them in arrival order.
// end() runs on the reader thread or the write queue; it releases held input
// on the main queue (waiting a bounded time) and then ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/remote/injector.h"
#include "helpers/remote/stream_conn.h"
#include "helpers/remote/streamer.h"

namespace pelorin::remote::stream {

// The command line and the token of a stream start.
struct StreamStart {
  std::string sock;        // the starter's socket
  std::string token_text;  // the token file's text, as read
};

// Reads "--sock" and "--token-file", then the token file (at most
// kMaxTokenFileBytes of valid UTF-8), and deletes it, before any connection is
// tried. None (the process exits with 1) when an option is missing, or the
// file cannot be read as such text; an unreadable file is left in place.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;
std::optional<StreamStart> read_start(std::span<const std::string> argv);

// The clipboard of the desktop.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Its text (any bytes); none when it holds no text or did not answer in time.
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(const std::string& text) = 0;
};

inline constexpr const char* kInputNotAllowed = "Accessibility isn’t allowed for “Pelorin” on this Mac";
// The longest a stop waits for the capture to stop before the process ends anyway.
inline constexpr std::chrono::seconds kStopGrace{1};
// The longest an ending waits for held input to be released on the main queue.
inline constexpr std::chrono::seconds kReleaseWait{3};

struct SessionParts {
  Conn& conn;
  helpers::TaskQueue& main;  // the main queue: input, clipboard, stop, the tick
  Injector& injector;
  Clipboard& clipboard;
  Streamer& capture;
  // Whether input may be posted (checked for every input message).
  std::function<bool()> input_allowed;
  // The bounds of a display id; the main display for an unknown id (0 included).
  std::function<Rect(std::uint32_t)> display_bounds;
  // Secure keyboard entry, probed once when the session starts.
  bool secure_on = false;
  // Runs on the main queue after held input is released, before the process ends.
  std::function<void()> finish_input;
  // Ends the process with a status (tests record it instead).
  std::function<void(int)> exit;
};

class Session {
 public:
  explicit Session(SessionParts parts) : p_(std::move(parts)) {}

  // The connection's frame handler (reader thread).
  void handle(const Frame& frame);
  // The connection's end: held input released, then exit status 0.
  void end(ConnEnd why);
  // Once a second on the main queue: the secure state when it changed, the statistics.
  void tick();

 private:
  void apply_input(const json::Json& msg);
  void stop();
  void release_input();

  SessionParts p_;
  bool secure_sent_ = false;  // main queue
};

}  // namespace pelorin::remote::stream
