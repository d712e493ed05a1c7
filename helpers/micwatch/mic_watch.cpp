/*
 * Turns the sound server's recording streams into a sorted, de-duplicated list of programs using a
 * microphone and renders it as one JSON line. It polls a RecordingSource and writes the line only
 * when it changes, for as long as the parent process id stays the same.
 */
#include "helpers/micwatch/mic_watch.h"

#include <algorithm>

#include "common/json.h"

namespace pelorin::micwatch {

std::vector<MicUser> using_mic(const std::vector<RecordingStream>& streams, const BundleOf& bundle_of) {
  std::vector<MicUser> users;
  for (const RecordingStream& stream : streams) {
    if (stream.corked || stream.from_monitor) continue;
    MicUser user{stream.pid ? bundle_of(*stream.pid) : stream.app_id, stream.pid.value_or(0)};
    // An entry counts as a duplicate only with the same identifier and pid, so two streams of one
    // process give a single entry.
    if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(std::move(user));
  }
  std::stable_sort(users.begin(), users.end(), [](const MicUser& a, const MicUser& b) {
    if (a.bundle != b.bundle) return a.bundle < b.bundle;
    return a.pid < b.pid;
  });
  return users;
}

std::string mic_line(const std::vector<MicUser>& users) {
  json::Json apps = json::Json::array();
  for (const MicUser& user : users) apps.push_back({{"bundle", user.bundle}, {"pid", user.pid}});
  return json::dump(json::Json{{"apps", std::move(apps)}});
}

void watch_mic(RecordingSource& source, helpers::Clock& clock, const MicWatchHost& host) {
  std::string last;
  while (host.parent_pid() == host.parent) {
    // Streams that cannot be read say nothing: an empty list would claim that nobody records.
    if (auto streams = source.recording_streams()) {
      std::string line = mic_line(using_mic(*streams, host.bundle_of));
      // last starts empty and a rendered line never is, so the first readable poll always writes.
      if (line != last) {
        if (!host.write_line(line)) return;
        last = std::move(line);
      }
    }
    clock.sleep_for(kPollInterval);
  }
}

}  // namespace pelorin::micwatch
