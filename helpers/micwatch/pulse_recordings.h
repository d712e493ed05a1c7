// RecordingSource backed by the sound server: its source outputs (the
// recording streams of client programs) and which sources are monitors. While
// no server runs (before the first one starts, or after one has ended) the
// list is empty.
#pragma once

#include "helpers/micwatch/mic_watch.h"
#include "platform/audio/pulse_context.h"

namespace pelorin::micwatch {

class PulseRecordings : public RecordingSource {
 public:
  explicit PulseRecordings(audio::PulseContext& pulse) : pulse_(pulse) {}
  std::optional<std::vector<RecordingStream>> recording_streams() override;

 private:
  audio::PulseContext& pulse_;
};

}  // namespace pelorin::micwatch
