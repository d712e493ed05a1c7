/*
 * Turns a spawn request into a SpawnPlan. The id and file must be strings and args an array of
 * strings; cols and rows are clamped or given defaults. The environment is the broker's own merged
 * with the request's env object, and cwd falls back to HOME or the root directory.
 * merge_environment builds on an insertion-ordered map whose removal marks let request entries
 * delete inherited variables. plan_contains_nul checks the file, the working directory, the
 * arguments and the environment entries for embedded NUL bytes; it does not check the id or the
 * meta.
 */
#include "broker/spawn_plan.h"

#include <unordered_map>
#include <utility>

#include "broker/protocol_values.h"
#include "common/text.h"
#include "common/utf8.h"

extern char** environ;

namespace pelorin::broker {
namespace {

// Insertion-ordered environment; a value of nullopt marks a variable for removal.
class EnvironmentMap {
 public:
  // A name already present keeps its first position and only its value changes; a nullopt marks it
  // for removal but keeps its slot.
  void set(const std::string& name, std::optional<std::string> value) {
    auto it = index_.find(name);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(name, entries_.size());
    entries_.emplace_back(name, std::move(value));
  }

  void erase(const std::string& name) {
    auto it = index_.find(name);
    if (it == index_.end()) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing shifts every later position down by one, so the whole index is rebuilt.
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, value] : entries_) {
      // Entries marked with nullopt are dropped here; this is how a null in the request removes an
      // inherited variable.
      if (value) out.push_back(name + "=" + *value);
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

ProcessEnvironment current_process_environment() {
  ProcessEnvironment out;
  for (char** e = environ; e && *e; ++e) out.entries.emplace_back(*e);
  if (const char* home = ::getenv("HOME")) out.home = home;
  return out;
}

std::vector<std::string> merge_environment(const std::vector<std::string>& process_entries, const OrderedJson* env) {
  EnvironmentMap map;
  for (const auto& raw : process_entries) {
    std::string entry = utf8::decode_lossy(raw);
    // The search starts at position 1, so a name that begins with '=' keeps that sign; an entry
    // with no later '=' is skipped.
    auto eq = entry.find('=', 1);
    if (entry.empty() || eq == std::string::npos) continue;
    map.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  if (env && env->is_object()) {
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) {
        map.set(name, value.get<std::string>());
      } else if (value.is_null()) {
        map.set(name, std::nullopt);
      } else {
        // A value that is neither a string nor null is stored as its JSON text from json::dump.
        map.set(name, json::dump(value));
      }
    }
  }
  // These are set after the request's entries, so they override both inherited and requested
  // values, and LH_BROKER_PORT never reaches the child's environment.
  map.set("TERM", "xterm-256color");
  map.set("COLORTERM", "truecolor");
  map.erase("LH_BROKER_PORT");
  return map.entries();
}

std::uint64_t spawn_dimension(const OrderedJson* value, std::uint64_t lo, std::uint64_t hi, std::uint64_t fallback) {
  if (!value) return fallback;
  auto number = json::as_number(*value);
  // A missing, non-numeric or zero value takes the fallback; any other number is clamped to the
  // range lo to hi.
  if (!number || *number == 0.0) return fallback;
  return clamp_dimension(*number, lo, hi);
}

std::expected<SpawnPlan, std::string> plan_spawn(const OrderedJson& request, const ProcessEnvironment& process) {
  SpawnPlan plan;
  // HOME is decoded lossily, the same way as the environment entries.
  std::string default_directory = process.home ? utf8::decode_lossy(*process.home) : std::string("/");

  auto id = json::get_string(request, "id");
  if (!id) return std::unexpected("id must be a string");
  plan.id = std::move(*id);

  auto file = json::get_string(request, "file");
  if (!file) return std::unexpected("file must be a string");
  plan.file = std::move(*file);

  const OrderedJson* args = json::member(request, "args");
  if (!json::is_falsy(args)) {
    if (!args->is_array()) return std::unexpected("args must be an array");
    for (const auto& arg : *args) {
      if (!arg.is_string()) return std::unexpected("args must be strings");
      plan.args.push_back(arg.get<std::string>());
    }
  }

  plan.cols = spawn_dimension(json::member(request, "cols"), kMinCols, kMaxCols, kDefaultCols);
  plan.rows = spawn_dimension(json::member(request, "rows"), kMinRows, kMaxRows, kDefaultRows);

  plan.environment = merge_environment(process.entries, json::member(request, "env"));

  auto cwd = json::get_string(request, "cwd");
  // An empty cwd string counts as absent and falls back to the default directory.
  plan.working_directory = cwd && !cwd->empty() ? std::move(*cwd) : default_directory;

  const OrderedJson* meta = json::member(request, "meta");
  plan.meta = json::is_falsy(meta) ? OrderedJson::object() : *meta;
  // cwd_value keeps the request's raw cwd member, of whatever type, even when working_directory
  // fell back to the default.
  if (const OrderedJson* cwd_value = json::member(request, "cwd")) plan.cwd_value = *cwd_value;
  return plan;
}

bool plan_contains_nul(const SpawnPlan& plan) {
  if (text::has_nul(plan.file) || text::has_nul(plan.working_directory)) return true;
  for (const auto& arg : plan.args) {
    if (text::has_nul(arg)) return true;
  }
  for (const auto& entry : plan.environment) {
    if (text::has_nul(entry)) return true;
  }
  return false;
}

}  // namespace pelorin::broker
