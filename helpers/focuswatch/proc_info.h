// Process queries from /proc: a process's parent and start time, and the
// chain of its ancestors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin::focuswatch {

struct ProcInfo {
  std::int32_t ppid = 0;
  double started_ms = 0;  // wall-clock milliseconds since 1970
};

// The parent and the start in clock ticks after boot from the text of
// /proc/<pid>/stat; none when the text is not such a line. The command name
// may hold blanks and parentheses: the fields are read after its last ')'.
struct StatFields {
  std::int32_t ppid = 0;
  std::uint64_t start_ticks = 0;
};
std::optional<StatFields> parse_stat(std::string_view text);

// The boot time (seconds since 1970) from the text of /proc/stat.
std::optional<std::int64_t> parse_boot_time(std::string_view text);

// The process's parent and start time; none for pid <= 0 or a process that
// cannot be read (gone, or not ours to see).
std::optional<ProcInfo> proc_info(std::int32_t pid);

using ProcQuery = std::function<std::optional<ProcInfo>(std::int32_t pid)>;

// The parents of `pid`, nearest first: at most 16, stopping at a failed query
// or at a parent below 2 (the kernel and init are never listed).
std::vector<std::int32_t> ancestors(std::int32_t pid, const ProcQuery& query = proc_info);

}  // namespace pelorin::focuswatch
