// Validation of a "spawn" request into everything needed to start the child:
// id, program, arguments, size, environment and working directory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pelorin::broker {

using OrderedJson = json::OrderedJson;

inline constexpr std::uint64_t kDefaultCols = 120;
inline constexpr std::uint64_t kDefaultRows = 32;

// What the broker's own process contributes to a child.
struct ProcessEnvironment {
  std::vector<std::string> entries;  // "NAME=value", in the process's order, raw bytes
  std::optional<std::string> home;   // HOME, raw bytes; nullopt when unset
};

// The process environment of the running broker.
ProcessEnvironment current_process_environment();

struct SpawnPlan {
  std::string id;
  std::string file;
  std::vector<std::string> args;
  std::uint64_t cols = kDefaultCols;
  std::uint64_t rows = kDefaultRows;
  std::vector<std::string> environment;  // "NAME=value" for the child
  std::string working_directory;         // may be empty: stay in the broker's directory
  OrderedJson meta;                      // the request's "meta", or {} when falsy
  std::optional<OrderedJson> cwd_value;  // "cwd" exactly as sent, for list entries
};

// Checks the request and builds the plan; the error is the reply text.
std::expected<SpawnPlan, std::string> plan_spawn(const OrderedJson& request, const ProcessEnvironment& process);

// The child's environment: the process's entries (an entry without "=" after its
// first character is skipped; invalid UTF-8 replaced), the request's "env" object
// merged over them in order (string: set; null: remove; other: its compact JSON),
// then TERM and COLORTERM forced, and LH_BROKER_PORT removed.
std::vector<std::string> merge_environment(const std::vector<std::string>& process_entries, const OrderedJson* env);

// A size value of "spawn": a non-zero number is clamped to [lo, hi] after
// flooring; anything else gives the default.
std::uint64_t spawn_dimension(const OrderedJson* value, std::uint64_t lo, std::uint64_t hi, std::uint64_t fallback);

// True when any text that becomes a C string for the child contains a NUL byte.
bool plan_contains_nul(const SpawnPlan& plan);

}  // namespace pelorin::broker
