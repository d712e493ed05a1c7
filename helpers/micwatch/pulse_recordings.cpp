#include "helpers/micwatch/pulse_recordings.h"

#include <algorithm>

#include "platform/audio/audio_objects.h"

namespace pelorin::micwatch {

std::optional<std::vector<RecordingStream>> PulseRecordings::recording_streams() {
  auto outputs = audio::source_outputs(pulse_);
  auto sources = audio::sources(pulse_);
  if (!outputs || !sources) {
    // No server runs (none has accepted the connection, or it went away and
    // the streams with it): nobody records through one. A server that turned
    // the watcher away, or a query that failed, tells nothing.
    if (!pulse_.ready() && !pulse_.refused()) return std::vector<RecordingStream>{};
    return std::nullopt;
  }
  std::vector<RecordingStream> streams;
  for (const audio::ClientStream& output : *outputs) {
    auto source = std::find_if(sources->begin(), sources->end(),
                               [&](const audio::Device& d) { return d.index == output.device; });
    RecordingStream stream;
    auto id = output.properties.find(PA_PROP_APPLICATION_ID);
    if (id != output.properties.end()) stream.app_id = id->second;
    stream.pid = output.process_id;
    stream.corked = output.corked;
    // A stream whose source has gone between the two queries counts as not recording.
    stream.from_monitor = source == sources->end() || source->monitor_of != PA_INVALID_INDEX;
    streams.push_back(std::move(stream));
  }
  return streams;
}

}  // namespace pelorin::micwatch
