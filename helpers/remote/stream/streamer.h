// The streamer of stream mode: captures a display, or one application's window
// followed as it moves, paces the captured images by the starter's credits and
// sends them as H.264 or JPEG frames, with statistics and error messages.
//
// Thread contract: every member may be called from any thread and returns at
// once; the work runs on the streamer's own stream queue (configuration,
// credits, pacing), its capture thread and its encoder thread. Messages go to
// the starter through the sink (for the real streamer, the Conn), whose
// methods are called from those threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/json.h"
#include "helpers/remote/stream/stream_conn.h"
#include "helpers/remote/stream/stream_messages.h"

namespace pelorin::remote::stream {

class Streamer {
 public:
  virtual ~Streamer() = default;

  // A config message's object. The first one (even empty) starts the capture;
  // a later one restarts it when display, size, app or window changed, else it
  // only changes rate, bit rate or codec of the running capture.
  virtual void configure(const json::Json& cfg) = 0;
  // A credit message's count (credit_count): adds, at most 8 outstanding; negative takes away.
  virtual void credit(std::int64_t n) = 0;
  // A keyframe message: the next frame is a key frame, made from the latest image even if unchanged.
  virtual void keyframe() = 0;
  // An input message with sequence number `n` has been posted: frame headers
  // made from now on carry at least `n` as `in`.
  virtual void input_applied(std::int64_t n) = 0;
  // The display being captured (the main display before any capture). Any thread.
  virtual std::uint32_t display() const = 0;
  // Sends the statistics message; the session calls it once a second.
  virtual void stats() = 0;
  // Stops the capture and the window-follow timer; no frame is sent after it.
  // `stopped` runs once, on a streamer thread, as soon as a running capture
  // has stopped, else one second after the call; the session ends the
  // process with status 0 from it.
  virtual void stop(std::function<void()> stopped) = 0;
};

// The real streamer on this X display: frames, statistics and errors go to
// `conn`; `displays` is the display list the hello message gave (their ids and
// bounds). Captures nothing until the first configure.
std::unique_ptr<Streamer> make_x11_streamer(Conn& conn, std::vector<DisplayEntry> displays);

}  // namespace pelorin::remote::stream
