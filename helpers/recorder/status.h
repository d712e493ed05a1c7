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
  std::string mic, micAccess, system;
  float micLevel = 0, systemLevel = 0;
  bool micHeard = false, systemHeard = false;
  int pieces = 0;
  json::Json tapReport;  // {"systemReopens", "systemOverloads", "systemEvents"}
};

json::Json statusObject(const StatusValues& values);

// Publishes the object as status.json in `out` through ".status.part", replaced
// in one step (mode 0600); failures are ignored (the next write tries again).
void publishStatus(const std::filesystem::path& out, const json::Json& status);

}  // namespace pelorin::recorder
