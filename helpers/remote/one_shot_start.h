// How a one-shot run of the helper starts, the same in both programs that
// serve one (main.cpp, screen_main.cpp): a SIGTERM ends it as its watchdog
// does, writing nothing; the watchdog ends a run still going after
// kOneShotTimeLimit; and an earlier run's result at "--out" goes before
// anything is connected to, since the X server or a bus may hang and the old
// result must not be read as this run's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace pelorin::remote {

inline constexpr std::chrono::seconds kOneShotTimeLimit{150};

// Starts the SIGTERM thread (end_on_sigterm), so call it first in main,
// before any other thread; then arms the watchdog and removes the file at
// "--out". Returns that path, none when `args` has no "--out".
std::optional<std::filesystem::path> start_one_shot(std::span<const std::string> args);

}  // namespace pelorin::remote
