// Saved window geometry, kept as one JSON object keyed by window label.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace pelorin::framework {

struct SavedWindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prev_x = 0;  // position before the window was maximised
  int prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

// Reads the state file; a missing or unreadable file, or entries of the wrong
// shape, are left out (never an error: the windows then open at their defaults).
std::map<std::string, SavedWindowState> load_window_states(const std::filesystem::path& file);

// Writes the state file atomically (mode 0600).
bool save_window_states(const std::filesystem::path& file, const std::map<std::string, SavedWindowState>& states);

}  // namespace pelorin::framework
