// The speaker watcher's command line: the trust check, the rules file, and
// the probe, shape and watch modes, with their exit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "helpers/common/clock.h"
#include "helpers/speakers/meeting_source.h"

namespace pelorin::speakers {

struct Speakers;

// A rules file larger than this is refused as unreadable.
inline constexpr std::size_t kMaxRulesBytes = 1 << 20;

struct ProgramHost {
  MeetingSource& source;
  helpers::Clock& clock;
  std::function<std::int64_t()> wall_ms;
  std::int64_t pid = 0;
  // Writes to standard output and standard error.
  std::function<void(std::string_view)> print, complain;
  // Called once the watch is about to loop (the SIGTERM thread is set up here).
  std::function<void(Speakers&)> watching = [](Speakers&) {};
};

// Runs the mode the arguments ask for and returns the exit status.
int run_program(std::span<const std::string> args, ProgramHost& host);

}  // namespace pelorin::speakers
