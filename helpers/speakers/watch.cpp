#include "helpers/speakers/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "common/files.h"
#include "helpers/common/output.h"
#include "helpers/speakers/reports.h"
#include "common/unicode_text.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using unicode::same_text;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHot = 40;
constexpr std::int64_t kHotBudget = 300;  // counted elements each hot element may add
constexpr auto kStatusEvery = 30s;
constexpr auto kRosterEvery = 30s;
constexpr auto kShapeAfter = 60s;
constexpr std::size_t kKnownRoster = 60;
constexpr std::size_t kShapeLimit = 4000;
constexpr auto kLongest = std::chrono::seconds(28800);

bool passed(std::optional<Watch::time_point> since, Watch::time_point now, helpers::Clock::duration d) {
  return !since || now - *since > d;
}


bool same_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_text(a[i], b[i])) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& list, char sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(sep);
    out += list[i];
  }
  return out;
}

}  // namespace

void append_event(const std::filesystem::path& path, const json::Json& event) {
  std::string line = json::dump(event);
  line.push_back('\n');
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)files::write_all(fd, line);
  ::close(fd);
}

Watch::Watch(Speakers& s, std::filesystem::path folder, std::function<std::int64_t()> wall_ms)
    : s_(s),
      folder_(std::move(folder)),
      events_path_(folder_ / kEventsName),
      status_path_(folder_ / kStatusName),
      shape_path_(folder_ / kShapeName),
      wall_ms_(std::move(wall_ms)) {}

bool Watch::start(std::int64_t pid, bool trusted) {
  started_ = s_.clock.now();
  status_ = Json{{"pid", pid}, {"trusted", trusted}};
  write_status();
  std::error_code ec;
  shape_written_ = std::filesystem::exists(std::filesystem::symlink_status(shape_path_, ec));
  return trusted;
}

void Watch::write_status() { (void)helpers::write_json_file(status_path_, status_); }

bool Watch::should_stop() const {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder_, ec)) return true;
  for (const char* marker : {"stop", "speakerwatch.stop"}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(folder_ / marker, ec))) return true;
  }
  return s_.clock.now() - started_ > kLongest;
}

void Watch::run() {
  while (!should_stop()) {
    tick();
    s_.clock.sleep_for(std::chrono::milliseconds(s_.rules.poll_ms));
  }
}

void Watch::tick() {
  s_.source.forget_reads();
  Seen seen;
  const time_point now = s_.clock.now();
  // Event and shape times are the tick's start, not the end of its (possibly long) scan.
  const std::int64_t now_ms = wall_ms_();
  std::optional<std::string> app;
  std::vector<std::string> roster_list;
  const bool full = hot_.empty() || passed(scanned_at_, now, std::chrono::milliseconds(s_.rules.rescan_ms) - 1ns);
  if (full) {
    ScanResult scan = look(s_);
    seen = std::move(scan.seen);
    scanned_at_ = now;
    if (scan.app) {
      empty_looks_ = 0;
      app = scan.app;
    } else {
      ++empty_looks_;
      app = empty_looks_ == 1 ? last_app_ : std::nullopt;
    }
    hot_.clear();
    if (scan.app) {
      const AppRule* rule = nullptr;
      for (const auto& claimed : call_apps(s_.source, s_.rules)) {
        if (claimed.rule->name == *scan.app) {
          rule = claimed.rule;
          break;
        }
      }
      for (std::size_t i = 0; rule && i < seen.hot.size() && i < kMaxHot; ++i) hot_.emplace_back(seen.hot[i], rule);
    }
    status_["nodes"] = seen.nodes;
    status_["limitHit"] = seen.limit_hit;
    roster_list = seen.roster;
  } else {
    for (const auto& [element, rule] : hot_) walk(s_.rules, {element}, *rule, seen.nodes + kHotBudget, seen);
    app = last_app_;
  }

  const bool app_changed = app.has_value() != last_app_.has_value() || (app && !same_text(*app, *last_app_));
  if (app_changed || (full && passed(status_at_, now, kStatusEvery))) {
    last_app_ = app;
    status_at_ = now;
    status_["app"] = app ? Json(*app) : Json(nullptr);
    write_status();
  }
  if (!app) {
    call_since_.reset();
    return;
  }

  auto names = uniq(seen.names);
  auto roster = uniq(roster_list);
  if (!roster.empty()) {
    auto all = known_roster_;
    all.insert(all.end(), roster.begin(), roster.end());
    all = uniq(all);
    if (all.size() > kKnownRoster) all.erase(all.begin(), all.end() - kKnownRoster);
    known_roster_ = std::move(all);
  }
  if (!names.empty()) ever_spoke_ = true;
  if (!call_since_) call_since_ = now;
  if (!shape_written_ && !ever_spoke_ && !known_roster_.empty() && now - *call_since_ > kShapeAfter) {
    shape_written_ = true;
    (void)helpers::write_json_file(shape_path_,
                                   Json{{"at", now_ms}, {"app", *app}, {"shape", shape(s_, known_roster_, kShapeLimit)}});
  }

  std::string view = !seen.views.empty() ? seen.views.front() : names.size() > 1 ? "gallery" : "speaker";
  std::string key = *app + "|" + joined(names, ',') + "|" + (seen.share ? "true" : "false") + "|" + view;
  const bool with_roster = !roster.empty() && (!same_list(roster, last_roster_) || passed(roster_at_, now, kRosterEvery));
  if (same_text(key, last_key_) && !passed(last_at_, now, std::chrono::milliseconds(s_.rules.heartbeat_ms) - 1ns)) {
    return;
  }
  Json event{{"t", now_ms}, {"app", *app}, {"names", names}, {"share", seen.share}, {"view", view}};
  if (with_roster) {
    event["roster"] = roster;
    last_roster_ = roster;
    roster_at_ = now;
  }
  append_event(events_path_, event);
  last_key_ = std::move(key);
  last_at_ = now;
}

}  // namespace pelorin::speakers
