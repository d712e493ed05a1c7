// The long-running watch: each tick runs a full scan or re-walks the hot
// elements of the last one, keeps the status file up to date and appends an
// event to the event log when who is speaking changed or a heartbeat is due.
// The shape file is written at most once, when participants are known but
// nobody has been seen speaking for a minute.
//
// One thread runs the loop. Only the web-content switches are shared with
// the SIGTERM thread (WebSwitches has its own lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "helpers/speakers/scan.h"

namespace pelorin::speakers {

inline constexpr char kEventsName[] = "active-speaker.jsonl";
inline constexpr char kStatusName[] = "speakerwatch.json";
inline constexpr char kShapeName[] = "speakerwatch-shape.json";

// Appends `event` as one line (one write) to `path`, creating it 0600; a
// failure loses the event silently.
void append_event(const std::filesystem::path& path, const json::Json& event);

class Watch {
 public:
  using time_point = helpers::Clock::time_point;
  // `wall_ms` gives wall-clock milliseconds since the Unix epoch for event times.
  Watch(Speakers& s, std::filesystem::path folder, std::function<std::int64_t()> wall_ms);

  // Writes the first status ("pid", "trusted"); false when not trusted.
  bool start(std::int64_t pid, bool trusted);
  void tick();
  // Ticks every poll interval until a stop file, the folder's removal or the
  // time limit; the switches are put back by the caller.
  void run();

  const json::Json& status() const { return status_; }

 private:
  bool should_stop() const;
  void write_status();

  Speakers& s_;
  std::filesystem::path folder_, events_path_, status_path_, shape_path_;
  std::function<std::int64_t()> wall_ms_;
  time_point started_{};
  json::Json status_ = json::Json::object();
  std::string last_key_;
  std::optional<time_point> last_at_;  // none: the distant past
  std::vector<std::string> last_roster_;
  std::optional<time_point> roster_at_;
  std::vector<std::pair<ax::ElementPtr, const AppRule*>> hot_;
  std::optional<time_point> scanned_at_;
  std::optional<std::string> last_app_;
  std::optional<time_point> status_at_;
  int empty_looks_ = 0;
  std::optional<time_point> call_since_;
  bool ever_spoke_ = false;
  bool shape_written_ = false;
  std::vector<std::string> known_roster_;
};

}  // namespace pelorin::speakers
