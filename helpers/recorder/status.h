// The recording's status file: what the launcher reads once a second to show
// levels, permission states, piece counts and what happened to the system
// sound capture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"

namespace pelorin::recorder {

struct StatusValues {
  int pid = 0;
  std::int64_t ms = 0;
  bool done = false;
  std::string mic, mic_access, system;
  float mic_level = 0, system_level = 0;
  bool mic_heard = false, system_heard = false;
  int pieces = 0;
  json::Json tap_report;  // {"systemReopens", "systemOverloads", "systemEvents"}
};

json::Json status_object(const StatusValues& values);

// Publishes the object as status.json in `out` through ".status.part", replaced
// in one step (mode 0600); failures are ignored (the next write tries again).
void publish_status(const std::filesystem::path& out, const json::Json& status);

}  // namespace pelorin::recorder
