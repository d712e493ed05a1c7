/*
 * Loads and saves per-window geometry as one JSON object whose keys are window labels and whose
 * values hold ten fields each. Loading parses the file, keeps each entry that read_entry accepts
 * and drops the rest without error. Saving rebuilds the whole object from the map, creates the
 * parent folder with mode 0700, and publishes the file through a temporary path with mode 0600.
 */
#include "desktop/framework/window_state.h"

#include "common/files.h"
#include "common/json.h"

namespace pelorin::framework {

namespace {

// Each of the ten keys must be present with the right type, and each integer must fit in an int.
// The && chain stops at the first miss, so `out` may be partly written, and the caller then drops
// it. Width and height must also be positive.
bool read_entry(const json::Json& value, SavedWindowState& out) {
  auto integer = [&](const char* key, int& field) {
    const json::Json* v = json::member(value, key);
    if (!v) return false;
    auto i = json::as_integer<int>(*v);
    if (!i) return false;
    field = *i;
    return true;
  };
  auto boolean = [&](const char* key, bool& field) {
    auto b = json::get_bool(value, key);
    if (b) field = *b;
    return b.has_value();
  };
  return integer("width", out.width) && integer("height", out.height) && integer("x", out.x) &&
         integer("y", out.y) && integer("prev_x", out.prev_x) && integer("prev_y", out.prev_y) &&
         boolean("maximized", out.maximized) && boolean("visible", out.visible) &&
         boolean("decorated", out.decorated) && boolean("fullscreen", out.fullscreen) && out.width > 0 &&
         out.height > 0;
}

}  // namespace

std::map<std::string, SavedWindowState> load_window_states(const std::filesystem::path& file) {
  std::map<std::string, SavedWindowState> states;
  auto text = files::read_all(file);
  if (!text) return states;
  auto root = json::parse(*text);
  if (!root || !root->is_object()) return states;
  for (auto& [label, value] : root->items()) {
    SavedWindowState state;
    if (read_entry(value, state)) states.emplace(label, state);
  }
  return states;
}

bool save_window_states(const std::filesystem::path& file, const std::map<std::string, SavedWindowState>& states) {
  json::Json root = json::Json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"width", s.width},         {"height", s.height},       {"x", s.x},
                   {"y", s.y},                 {"prev_x", s.prev_x},       {"prev_y", s.prev_y},
                   {"maximized", s.maximized}, {"visible", s.visible},     {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  }
  if (files::create_directories(file.parent_path(), 0700)) return false;
  return !files::publish_atomically(file, files::temporary_path_for(file),
                                    root.dump(-1, ' ', false, json::Json::error_handler_t::replace), 0600);
}

}  // namespace pelorin::framework
