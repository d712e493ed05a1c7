// What the streamer needs of the desktop to make images: a capture source that
// delivers the newest picture of a region or a window, scaled to the output
// size and converted to NV12, and the list of on-screen windows. The streamer
// logic talks only to these; platform/x11 holds the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/common/clock.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote::stream {

// A picture in NV12: a full-size luma plane, then a half-size plane of
// interleaved Cb/Cr pairs (video range). Sides are even.
struct Nv12Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> data;  // width * height luma bytes, then width * height / 2 chroma bytes

  static Nv12Image sized(int w, int h) {
    Nv12Image i{w, h, {}};
    i.data.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3 / 2);
    return i;
  }
  const std::uint8_t* luma() const { return data.data(); }
  const std::uint8_t* chroma() const { return data.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  std::uint8_t* luma() { return data.data(); }
  std::uint8_t* chroma() { return data.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};
using Picture = std::shared_ptr<const Nv12Image>;

// What to capture and how.
struct CaptureRequest {
  Rect source;               // global coordinates: the display's bounds, or the shared window's frame
  std::uint32_t window = 0;  // app mode: the shared window, captured from its own contents; 0 display mode
  int width = 0, height = 0; // output size
  bool keep_aspect = false;  // letterbox the source inside the output (app mode), else stretch
  bool cursor = true;        // draw the pointer into the picture
  double fps = 15;           // capture at most this often
  bool operator==(const CaptureRequest&) const = default;
};

struct CaptureCallbacks {
  // A new complete picture and the share of it that changed since the previous one (0 to 1).
  std::function<void(Picture, double changed)> picture;
  // The running capture ended on its own, with the reason.
  std::function<void(std::string)> failed;
};

// Thread contract: called from the stream queue only. Callbacks run on the
// source's own thread; none runs after stop() or a new start() returned.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Screen pictures may be taken (the display can be opened).
  virtual bool allowed() = 0;
  // Starts capturing, replacing a running capture; the error text when it cannot start.
  virtual std::optional<std::string> start(const CaptureRequest& request, CaptureCallbacks callbacks) = 0;
  // Changes what the running capture takes (a window that moved, a new rate) without a restart.
  virtual void reconfigure(const CaptureRequest& request) = 0;
  virtual void stop() = 0;
  // While held, the source takes no new picture (the encoder is busy and one
  // picture already waits); changes are not lost, the next picture shows them.
  virtual void hold(bool held) = 0;
  // The next picture is wanted at `at` (when the encoder is expected to be free
  // and the frame interval over): the source times its grab so that the
  // picture is ready then and not before, where it would only wait and age.
  virtual void want_next_at(helpers::Clock::time_point at) = 0;
};

// The on-screen windows, front to back, and the application identifier of a process.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual std::optional<std::vector<WindowEntry>> windows() = 0;
  virtual std::string bundle_of(std::int32_t pid) = 0;
};

}  // namespace pelorin::remote::stream
