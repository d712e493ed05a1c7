// The one-shot modes of app.pelorin.control: the command line, the request
// file, the dispatch of "run" operations and the result object. The driver
// returns the result instead of writing it, so that it runs in-process in
// tests; main.cpp writes it and ends the process.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/json.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

struct Outcome {
  // The object to write to "--out" (nothing is written when absent).
  std::optional<json::Json> result;
};

// The mode of `argv`: argv[1], or "--check" without one.
std::string mode_of(std::span<const std::string> argv);

// Serves one start of the helper in a one-shot mode. The caller removes the
// "--out" file of an earlier run before it connects to anything.
Outcome run_one_shot(std::span<const std::string> argv, Platform& platform);

// The result of one "run" request object (after it was read and deleted).
json::Json dispatch(const json::Json& request, Platform& platform);

}  // namespace pelorin::remote
