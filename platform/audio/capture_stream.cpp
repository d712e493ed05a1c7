/*
 * Opens a PulseAudio record stream and forwards its data and state changes to caller-supplied
 * callbacks. open builds and connects the stream under the context lock, then waits on the loop's
 * condition until the stream is ready. The data and notice hooks are installed only after that;
 * from then on the loop thread calls the static on_* trampolines, with the object passed as user
 * data. close clears every hook, then disconnects and releases the stream, and the destructor
 * calls close.
 */
#include "platform/audio/capture_stream.h"

namespace pelorin::audio {

std::expected<std::unique_ptr<CaptureStream>, CaptureError> CaptureStream::open(PulseContext& pulse,
                                                                                 const std::string& source,
                                                                                 const pa_sample_spec& wanted,
                                                                                 const std::string& name,
                                                                                 CaptureCallbacks callbacks) {
  // Declared before `lock`, so on any early return the lock is released before this object's
  // destructor runs close, which takes the lock itself.
  std::unique_ptr<CaptureStream> capture(new CaptureStream(pulse, source));
  PulseContext::Lock lock(pulse);
  pa_sample_spec spec = wanted;
  // Only rate and channels are taken from `wanted`. The format is forced to native-endian float to
  // match the float pointer passed to the audio callback.
  spec.format = PA_SAMPLE_FLOAT32NE;
  if (!pa_sample_spec_valid(&spec))
    return std::unexpected(CaptureError{CaptureError::create, PA_ERR_INVALID, pa_strerror(PA_ERR_INVALID)});
  capture->stream_ = pa_stream_new(pulse.context(), name.c_str(), &spec, nullptr);
  if (!capture->stream_) {
    int code = pulse.last_error();
    return std::unexpected(CaptureError{CaptureError::create, code, pa_strerror(code)});
  }
  // Bytes per frame; for 2 channels of 4-byte floats that is 8. on_read divides by it to count
  // frames.
  capture->frame_bytes_ = pa_frame_size(&spec);
  // Only the state hook is set before connecting, because the wait loop below depends on its
  // signal. callbacks_ is still empty then, so on_state wakes the waiter but calls nothing else
  // during open.
  pa_stream_set_state_callback(capture->stream_, &CaptureStream::on_state, capture.get());
  // A delivery every 200 ms: few wake-ups, and still five level readings a second.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // fragsize is 200 ms of audio in bytes: at 48000 Hz stereo float, 0.2 × 48000 × 8 = 76800 bytes.
  // The fields set to -1 are left to the server.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(200 * PA_USEC_PER_MSEC, &spec));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // DONT_MOVE keeps the stream on this source. ADJUST_LATENCY has the server size its buffering
  // from fragsize.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(capture->stream_, source.c_str(), &attr, flags) < 0) {
    int code = pulse.last_error();
    return std::unexpected(CaptureError{CaptureError::connect, code, pa_strerror(code)});
  }
  // Waits for READY while holding the lock, and wait releases the lock until on_state signals. A
  // failed or terminated state returns a start error.
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(capture->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      int code = pulse.last_error();
      return std::unexpected(CaptureError{CaptureError::start, code, pa_strerror(code)});
    }
    pulse.wait();
  }
  // All of these are installed while the lock is still held, so the loop thread cannot deliver
  // anything until every hook is in place.
  capture->callbacks_ = std::move(callbacks);
  pa_stream_set_read_callback(capture->stream_, &CaptureStream::on_read, capture.get());
  pa_stream_set_moved_callback(capture->stream_, &CaptureStream::on_notice, capture.get());
  pa_stream_set_suspended_callback(capture->stream_, &CaptureStream::on_notice, capture.get());
  pa_stream_set_overflow_callback(capture->stream_, &CaptureStream::on_overflow, capture.get());
  return capture;
}

CaptureStream::~CaptureStream() { close(); }

void CaptureStream::close() {
  PulseContext::Lock lock(pulse_);
  if (!stream_) return;
  // The hooks are cleared before the stream goes, so no later loop-thread call can reach this
  // object.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  // Only a stream that is still connecting or ready is disconnected; a failed or terminated one is
  // just unreferenced.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  // Releases whatever the callbacks captured. A second close stops at the null check above.
  callbacks_ = {};
}

std::optional<pa_sample_spec> CaptureStream::format() {
  PulseContext::Lock lock(pulse_);
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return std::nullopt;
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
  if (!spec) return std::nullopt;
  return *spec;
}

bool CaptureStream::alive() {
  PulseContext::Lock lock(pulse_);
  return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// Drains every fragment queued at this call: peek gives the next one and drop releases it, until
// peek fails or reports no bytes.
void CaptureStream::on_read(pa_stream* s, std::size_t, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (data null) carries no samples: it is dropped.
    if (data && capture->callbacks_.audio && capture->frame_bytes_ > 0)
      capture->callbacks_.audio(static_cast<const float*>(data), bytes / capture->frame_bytes_);
    // A hole is dropped as well; otherwise the next peek would return it again.
    pa_stream_drop(s);
  }
}

void CaptureStream::on_state(pa_stream* s, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  // Signals on every state change so open's wait loop re-reads the state. Only failed or
  // terminated states reach the caller.
  capture->pulse_.signal();
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && capture->callbacks_.state_changed)
    capture->callbacks_.state_changed();
}

void CaptureStream::on_notice(pa_stream*, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  // Shared by the moved and suspended hooks, so the caller is not told which of the two happened.
  if (capture->callbacks_.state_changed) capture->callbacks_.state_changed();
}

void CaptureStream::on_overflow(pa_stream*, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  if (capture->callbacks_.overflow) capture->callbacks_.overflow();
}

}  // namespace pelorin::audio
