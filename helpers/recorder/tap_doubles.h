// Test doubles for the recorder: queues run by hand on a fake clock and a
// sound server backend for the system-sound capture.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "helpers/common/manual_queue.h"
#include "helpers/recorder/system_tap.h"

namespace pelorin::recorder::testing {

using helpers::ManualQueue;

struct FakeTapBackend final : TapBackend {
  std::optional<Route> route = Route{.device = 3, .uid = "speakers", .kind = "builtin", .rate = 48000,
                                     .source = "", .alive = true, .streams = {"48000/2/1819304813/32"}};
  StreamFormat format{48000, 2, kLinearPcm, 32, true};
  std::optional<TapFailure> fail_open;
  std::optional<bool> alive = true;
  std::optional<OtherAudio> other = OtherAudio{};
  bool opened = false;
  int opens = 0;
  TapCallbacks callbacks;

  std::optional<Route> current_route() override { return route; }
  std::expected<StreamFormat, TapFailure> open(const Route&, TapCallbacks cb) override {
    ++opens;
    if (fail_open) return std::unexpected(*fail_open);
    opened = true;
    callbacks = std::move(cb);
    return format;
  }
  void close() override { opened = false; }
  bool is_open() override { return opened; }
  std::optional<StreamFormat> capture_format() override { return opened ? std::optional(format) : std::nullopt; }
  std::optional<bool> capture_alive() override { return alive; }
  std::optional<OtherAudio> other_audio() override { return other; }

  // One IO cycle of 480 stereo frames, silent or with sound.
  void deliver(bool sound) {
    std::vector<float> frames(960, sound ? 0.2f : 0.0f);
    if (callbacks.audio) callbacks.audio(frames.data(), 480);
  }
};

}  // namespace pelorin::recorder::testing
