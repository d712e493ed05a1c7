// The recorder's microphone and system-sound backends over the sound server:
// the microphone is the default source; the computer's own sound is the
// monitor of the default sink (what that output plays).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/audio_objects.h"
#include "platform/audio/capture_stream.h"
#include "helpers/recorder/recording.h"
#include "helpers/recorder/system_tap.h"

namespace pelorin::recorder {

// The four-character transport code of an output, from its properties
// ("device.bus", "device.api", "device.class" and the active port); none when
// the output carries no such properties.
std::optional<std::uint32_t> transport_code(const audio::Device& device);

// The output route of a sink.
Route route_of(const audio::Device& sink);

StreamFormat format_of(const pa_sample_spec& spec);

// Permission: the microphone counts as allowed once the sound server has
// accepted the connection, as refused when a server turned it away (or there is
// no `pulse` at all), and as not yet answered while no server runs: the answer
// comes when one accepts. It counts as present when the server has a default
// source.
class PulseMic final : public MicBackend {
 public:
  // `input_changed` is called (on the server's thread, so it must only post)
  // when the default source changes or the open capture fails; a capture lost
  // with the connection to the server reports it once the connection is back.
  // `start` runs on one thread at a time (the main queue).
  PulseMic(audio::PulseContext* pulse, std::function<void()> input_changed);
  ~PulseMic() override;
  Access authorization() override;
  void ask(std::function<void(bool)> answer) override;
  bool has_input() override;
  std::optional<StreamFormat> input_format() override;
  std::expected<void, std::string> start(const StreamFormat& format,
                                         std::function<void(const float*, std::size_t)> audio) override;

 private:
  audio::PulseContext* pulse_;
  std::function<void()> input_changed_;
  std::unique_ptr<audio::CaptureStream> capture_;  // touched on the main queue only
  std::string open_source_;  // written under the server lock, read on its thread
  bool lost_with_server_ = false;  // likewise
  std::function<void(bool)> pending_answer_;  // likewise: `ask` waiting for a server
  int watch_ = 0;
};

class PulseTap final : public TapBackend {
 public:
  explicit PulseTap(audio::PulseContext& pulse);
  ~PulseTap() override;
  std::optional<Route> current_route() override;
  std::expected<StreamFormat, TapFailure> open(const Route& route, TapCallbacks callbacks) override;
  void close() override;
  bool is_open() override;
  std::optional<StreamFormat> capture_format() override;
  std::optional<bool> capture_alive() override;
  std::optional<OtherAudio> other_audio() override;

 private:
  audio::PulseContext& pulse_;
  std::unique_ptr<audio::CaptureStream> capture_;
  int watch_ = 0;
};

}  // namespace pelorin::recorder
