// What the remote-control helper needs of the desktop, as interfaces: the
// logic (driver and operations) talks only to these, so it is tested on
// recording doubles; x11_platform.cpp is the real backend (X11, EWMH, XTest,
// AT-SPI). Input goes through the one input port of both modes (input_port.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/common/clock.h"
#include "platform/atspi/ax.h"
#include "platform/image/image.h"
#include "platform/image/jpeg.h"
#include "helpers/remote/input_port.h"

namespace pelorin::remote {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool operator==(const Rect&) const = default;
};

// Window layers: ordinary windows, windows kept above them (menus, tool tips
// and notifications too), docks and panels.
inline constexpr int kNormalLayer = 0;
inline constexpr int kFloatingLayer = 3;
inline constexpr int kPanelLayer = 20;

// One on-screen window, front to back in a list.
struct WindowEntry {
  std::uint32_t id = 0;
  std::optional<std::int32_t> pid;
  std::string owner;            // the owning program's name
  std::optional<Rect> bounds;   // the whole window, frame included; none when the geometry cannot be read
  int layer = kNormalLayer;
  double alpha = 1.0;
  std::string name;             // title
  std::optional<Rect> content;  // its client area, what a capture of the window shows
};

// A running application: the processes that own top-level windows.
struct App {
  std::int32_t pid = 0;
  std::string bundle;  // application identifier, "" when it has none
  std::string name;    // its name, else its executable's
  bool regular = true; // has an ordinary window
  std::string bundle_path;      // our bundle's folder, else the executable
  std::string executable_path;
  bool hidden = false;
};

// An installed application, running or not.
struct InstalledApp {
  std::string bundle;  // its application identifier
  std::string name;
  bool operator==(const InstalledApp&) const = default;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Displays in points, the main display first; empty when none can be read.
  virtual std::vector<Rect> displays() = 0;
  virtual bool capture_allowed() = 0;
  virtual std::optional<image::Image> capture_region(const Rect& r) = 0;
  // The region as JPEG bytes; a backend may encode straight from its capture buffer.
  virtual std::optional<std::string> capture_region_jpeg(const Rect& r, int quality) {
    auto img = capture_region(r);
    return img ? image::encode_jpeg(*img, quality) : std::nullopt;
  }
  virtual std::optional<image::Image> capture_window(std::uint32_t id) = 0;
  // On-screen windows, front to back; none when the list cannot be read.
  virtual std::optional<std::vector<WindowEntry>> windows() = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::vector<App> running() = 0;
  // The same for callers that match identifiers alone: names that cost more
  // to read than the rest may be left as the executable's.
  virtual std::vector<App> running_identified() { return running(); }
  virtual std::optional<App> frontmost() = 0;
  virtual std::int32_t own_pid() = 0;
  // The title of the frontmost application's focused window; none when it has none.
  virtual std::optional<std::string> front_window_title() = 0;
  // Unhides the application and asks for it to be activated with all its windows.
  virtual void activate(const App& app) = 0;
  // The session's screen is locked: none when this desktop cannot tell.
  virtual std::optional<bool> screen_locked() = 0;
  // The installed applications.
  virtual std::vector<InstalledApp> installed() = 0;
};

class Access {
 public:
  virtual ~Access() = default;
  // The accessibility bus answers and is enabled.
  virtual bool trusted() = 0;
  // Enables accessibility for the session; the state afterwards.
  virtual bool prompt() = 0;
};

struct Platform {
  Screen& screen;
  Workspace& workspace;
  Access& access;
  ax::Source& accessibility;
  InputPort& input;
  helpers::Clock& clock;
  // The one folder output files ("file" of screenshot and shot) may be written in.
  std::filesystem::path recorder_dir;
};

}  // namespace pelorin::remote
