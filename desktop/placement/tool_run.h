// Running a system tool to completion and collecting what it printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/process.h"

namespace pelorin::desktop {

struct ToolResult {
  process::ExitStatus status;
  std::string out;  // standard output
  std::string err;  // standard error
  bool succeeded() const { return status.code && *status.code == 0; }
};

// Starts `program` with `args` (argv[0] is the program), standard input on the
// null device, and waits for it. An error when it cannot be started or waited for.
std::optional<ToolResult> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::error_code* start_error = nullptr);

}  // namespace pelorin::desktop
