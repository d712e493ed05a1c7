// A recording stream from one source of the sound server, delivering 32-bit
// float frames at the source's own rate and channel count.
//
// Thread contract: open, close and the queries take the context's lock and
// must not run on its loop thread. The callbacks run on the loop thread with
// the lock held, so once `close` (or the destructor) returns none of them runs
// again. `audio` data is valid only during the call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/pulse_context.h"

namespace pelorin::audio {

struct CaptureCallbacks {
  std::function<void(const float* frames, std::size_t count)> audio;
  std::function<void()> state_changed;  // failed, ended, moved or suspended
  std::function<void()> overflow;      // the reader did not keep up
};

struct CaptureError {
  enum Step { create, connect, start } step;  // stream made, connected, became ready
  int code = 0;                               // the server's error number
  std::string message;
};

class CaptureStream {
 public:
  // Opens `source` (its exact name) as `spec.channels` × `spec.rate` float
  // frames and waits until it runs. `name` names the stream for the server.
  static std::expected<std::unique_ptr<CaptureStream>, CaptureError> open(PulseContext& pulse,
                                                                          const std::string& source,
                                                                          const pa_sample_spec& spec,
                                                                          const std::string& name,
                                                                          CaptureCallbacks callbacks);
  ~CaptureStream();
  void close();

  // The stream's sample format now; none once it has ended.
  std::optional<pa_sample_spec> format();
  // True while the stream is connected and running, false once it failed or ended.
  bool alive();
  const std::string& source() const { return source_; }

 private:
  CaptureStream(PulseContext& pulse, std::string source) : pulse_(pulse), source_(std::move(source)) {}
  static void on_read(pa_stream* s, std::size_t bytes, void* self);
  static void on_state(pa_stream* s, void* self);
  static void on_notice(pa_stream* s, void* self);
  static void on_overflow(pa_stream* s, void* self);

  PulseContext& pulse_;
  std::string source_;
  pa_stream* stream_ = nullptr;
  CaptureCallbacks callbacks_;
  std::size_t frame_bytes_ = 0;
};

}  // namespace pelorin::audio
