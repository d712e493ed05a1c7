/*
 * Reads a process's parent and start time from /proc/<pid>/stat and turns the start, given in
 * clock ticks since boot, into milliseconds since the Unix epoch using btime from /proc/stat and
 * the system tick rate. The boot time is read once and cached. ancestors follows parent links
 * through a caller-supplied query, so it can be driven without /proc.
 */
#include "helpers/focuswatch/proc_info.h"

#include <unistd.h>

#include <charconv>
#include <string>

#include "common/files.h"

namespace pelorin::focuswatch {
namespace {

// Caps the parent chain so that a cycle or a very deep tree cannot loop forever.
constexpr int kMaxAncestors = 16;

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> boot_time() {
  static const std::optional<std::int64_t> kBoot = [] () -> std::optional<std::int64_t> {
    auto text = files::read_all("/proc/stat");
    if (!text) return std::nullopt;
    return parse_boot_time(*text);
  }();
  return kBoot;
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
  // The command in parentheses may itself contain spaces or ')', so the last ')' marks its end.
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields after the command: state (3), ppid (4), ..., starttime (22).
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  // fields[0] is field 3 (state), fields[1] the ppid (field 4) and fields[19] starttime (field
  // 22).
  while (!rest.empty() && fields.size() < 20) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() < 20) return std::nullopt;
  auto ppid = number<std::int32_t>(fields[1]);
  auto start = number<std::uint64_t>(fields[19]);
  if (!ppid || !start) return std::nullopt;
  return StatFields{*ppid, *start};
}

std::optional<std::int64_t> parse_boot_time(std::string_view text) {
  constexpr std::string_view kKey = "\nbtime ";
  // The leading newline lets "btime " match on the first line too, and only at a line's start.
  std::string lined = "\n" + std::string(text);
  auto at = lined.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = std::string_view(lined).substr(at + kKey.size());
  value = value.substr(0, value.find('\n'));
  return number<std::int64_t>(value);
}

std::optional<ProcInfo> proc_info(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = files::read_all("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto stat = parse_stat(*text);
  auto boot = boot_time();
  static const long kTicksPerSecond = sysconf(_SC_CLK_TCK);
  if (!stat || !boot || kTicksPerSecond <= 0) return std::nullopt;
  // For btime 1000, starttime 250 and 100 ticks per second: 1000*1000 + 250*1000/100 = 1002500 ms.
  double started = double(*boot) * 1000.0 + double(stat->start_ticks) * 1000.0 / double(kTicksPerSecond);
  return ProcInfo{stat->ppid, started};
}

// The result excludes pid itself and runs from its parent upward.
std::vector<std::int32_t> ancestors(std::int32_t pid, const ProcQuery& query) {
  std::vector<std::int32_t> chain;
  for (int i = 0; i < kMaxAncestors; ++i) {
    auto info = query(pid);
    // Stops at a parent of 0 or 1, at a process the query cannot read, or after kMaxAncestors
    // steps.
    if (!info || info->ppid < 2) break;
    chain.push_back(info->ppid);
    pid = info->ppid;
  }
  return chain;
}

}  // namespace pelorin::focuswatch
