// Stream mode's session: the starter's messages dispatched to the capture,
// the injector and the clipboard; the once-a-second tick; every way the
// process ends. run_stream (stream_run.cpp) builds the real parts and hands
// them over; tests drive the same class with doubles on a socket pair.
//
// Threads: handle() runs on the connection's reader thread and only parses
// and hands work on: capture work to the capture's own queue, input,
// clipboard and stop to the main queue, which runs them in arrival order.
// The injector and the input port are used under one lock, so that an ending
// on any other thread (the reader, the write queue, SIGTERM) releases held
// input at once, ahead of whatever the main queue still holds; input queued
// after an ending (or a stop) is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/remote/clipboard.h"
#include "helpers/remote/stream/injector.h"
#include "helpers/remote/stream/stream_conn.h"
#include "helpers/remote/stream/streamer.h"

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

inline constexpr const char* kInputNotAllowed = "Accessibility isn’t allowed for “Pelorin” on this Mac";
// The longest a stop waits for the capture to stop before the process ends anyway.
inline constexpr std::chrono::seconds kStopGrace{1};
// Work the main queue may hold before a further message ends the session (a
// starter that sends faster than input can be posted): far above any burst
// a viewer makes. Each message counts its payload and what a queued message
// costs beyond it (the parsed object, the task).
inline constexpr std::size_t kMaxMainBacklog = 16u << 20;
inline constexpr std::size_t kQueuedMessageCost = 512;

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
  // Runs after held input is released, before the process ends (under the input lock).
  std::function<void()> finish_input;
  // Ends the process with a status (tests record it instead).
  std::function<void(int)> exit;
};

class Session {
 public:
  explicit Session(SessionParts parts) : p_(std::move(parts)) {}

  // The connection's frame handler (reader thread).
  void handle(const Frame& frame);
  // Every ending but a stop (the connection's end whatever its cause, SIGTERM),
  // from any thread: held input released at once, then exit status 0.
  void end();
  // Once a second on the main queue: the secure state when it changed, the statistics.
  void tick();

 private:
  // Posts to the main queue, counting the backlog; ends the session when it is full.
  void post_main(std::size_t cost, std::function<void()> task);
  void apply_input(const json::Json& msg);
  void stop();
  // Input ends for good: the message being applied stops, held input is
  // released, the temporary key bindings are undone.
  void close_input();

  SessionParts p_;
  std::mutex input_mu_;        // the injector and the input port
  bool input_closed_ = false;  // under input_mu_
  std::atomic<bool> ending_{false};
  std::atomic<std::size_t> main_backlog_{0};
  bool secure_sent_ = false;  // main queue
};

}  // namespace pelorin::remote::stream
