/*
 * Adapts the sound server's devices and streams to the recorder's backend interfaces. Free
 * functions turn a device's properties and sample spec into a transport code, a StreamFormat and a
 * Route. PulseMic captures the default source and reports when it should be reopened. PulseTap
 * captures the monitor of the default sink. Both classes register event watches on the shared
 * PulseContext and remove them in the destructor, or for PulseTap also in close. Watch callbacks
 * run on the server's thread and pass real work on through input_changed or the tap's changed
 * callback.
 */
#include "helpers/recorder/pulse_backends.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace pelorin::recorder {
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// An absent key reads as an empty string, so the comparisons in transport_code just fail and no
// presence check is needed.
std::string property(const audio::Device& d, const char* key) {
  auto it = d.properties.find(key);
  return it == d.properties.end() ? std::string() : it->second;
}

// Always asks for native-endian 32-bit float, the frame type the audio callbacks receive. The rate
// is taken as given, but the channel count is capped at PA_CHANNELS_MAX so it fits the server's
// limit and the 8-bit field.
pa_sample_spec float_spec(const StreamFormat& f) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = static_cast<std::uint32_t>(f.rate);
  spec.channels = static_cast<std::uint8_t>(std::min<std::uint32_t>(f.channels, PA_CHANNELS_MAX));
  return spec;
}

}  // namespace

// The checks run in priority order and the first match wins: bus, bluetooth API, thunderbolt,
// AirPlay, then port names, then a built-in bus or form factor, then a virtual class. For example,
// a pci card whose port is "hdmi-output-0" gets the hdmi code before the pci rule could make it
// built-in. A device with no properties has no code at all.
std::optional<std::uint32_t> transport_code(const audio::Device& d) {
  if (d.properties.empty()) return std::nullopt;
  std::string bus = property(d, "device.bus");
  std::string api = property(d, "device.api");
  std::string cls = property(d, "device.class");
  // Lower-cased so that port matching ignores case; "-dp" also catches DisplayPort ports named by
  // abbreviation.
  std::string port = text::ascii_lower(d.active_port);
  if (bus == "usb") return four_cc("usb ");
  if (bus == "bluetooth" || api == "bluez") return four_cc("blue");
  if (bus == "thunderbolt") return four_cc("thun");
  if (api == "raop" || contains(property(d, "device.description"), "AirPlay")) return four_cc("airp");
  if (contains(port, "hdmi")) return four_cc("hdmi");
  if (contains(port, "displayport") || contains(port, "-dp")) return four_cc("dprt");
  if (bus == "pci" || bus == "isa" || bus == "platform" || property(d, "device.form_factor") == "internal")
    return four_cc("bltn");
  if (cls == "abstract" || cls == "filter") return four_cc("virt");
  return four_cc("othr");
}

// A-law and mu-law are reported as 8 bits with their own format ids. Every other sample format
// counts as linear PCM, with its byte size times 8 as the depth. Only float32 in either byte order
// sets is_float, so S16LE gives linear PCM at 16 bits, not float.
StreamFormat format_of(const pa_sample_spec& spec) {
  StreamFormat f;
  f.rate = spec.rate;
  f.channels = spec.channels;
  bool companded = spec.format == PA_SAMPLE_ALAW || spec.format == PA_SAMPLE_ULAW;
  f.format_id = spec.format == PA_SAMPLE_ALAW ? four_cc("alaw") : spec.format == PA_SAMPLE_ULAW ? four_cc("ulaw") : kLinearPcm;
  f.bits_per_channel = companded ? 8 : static_cast<std::uint32_t>(pa_sample_size(&spec) * 8);
  f.is_float = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
  return f;
}

// alive is set unconditionally, so a sink found by name is taken as live; streams holds the one
// described format of the sink's spec.
Route route_of(const audio::Device& sink) {
  Route r;
  r.device = sink.index;
  r.uid = sink.name;
  r.kind = transport_kind(transport_code(sink));
  r.rate = sink.spec.rate;
  r.source = sink.active_port;
  r.alive = true;
  r.streams = {describe(format_of(sink.spec))};
  return r;
}

// ---- microphone

PulseMic::PulseMic(audio::PulseContext* pulse, std::function<void()> input_changed)
    : pulse_(pulse), input_changed_(std::move(input_changed)) {
  // With no context no watch is registered, so watch_ stays 0 and the destructor skips unwatching.
  if (!pulse_) return;
  // A server change may be a new default source: ask for the defaults without
  // blocking the server's thread, and report a change of the open source.
  watch_ = pulse_->watch([this](pa_subscription_event_type_t type, std::uint32_t index) {
    // Only server-facility events matter, because a change of default source arrives as one.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    // A pending question is answered first and the event ends there. std::exchange clears
    // pending_answer_ before the call, so it fires once.
    if (audio::PulseContext::is_reconnection(type, index)) {
      // A server accepted the connection: the question asked while none ran is answered.
      if (pending_answer_) return std::exchange(pending_answer_, nullptr)(true);
      // The connection is back: a capture lost with it opens again.
      if (std::exchange(lost_with_server_, false)) return input_changed_();
    }
    // Otherwise the server info is fetched without blocking. The reply compares the default source
    // with the one start opened. An empty open_source_, with no capture yet or one being reopened,
    // reports nothing. A reply without info counts as an empty name, which differs from any open
    // source and so reports a change.
    auto cb = [](pa_context*, const pa_server_info* info, void* self) {
      auto* mic = static_cast<PulseMic*>(self);
      std::string source = info && info->default_source_name ? info->default_source_name : "";
      if (!mic->open_source_.empty() && source != mic->open_source_) mic->input_changed_();
    };
    // The operation handle is released at once and the reply still arrives through cb; if the
    // request cannot be issued, nothing is reported.
    if (pa_operation* op = pa_context_get_server_info(pulse_->context(), cb, this)) pa_operation_unref(op);
  });
}

// Unwatching first stops server events from reaching this object before its capture is destroyed.
PulseMic::~PulseMic() {
  if (pulse_) pulse_->unwatch(watch_);
  capture_.reset();
}

// No context means denied and a ready connection means granted; otherwise refused() decides
// between denied and still waiting.
MicBackend::Access PulseMic::authorization() {
  if (!pulse_) return Access::denied;
  if (pulse_->ready()) return Access::granted;
  return pulse_->refused() ? Access::denied : Access::undetermined;
}

// Answers at once when there is no context (false) or the server is ready (true). Otherwise the
// answer is stored for the constructor's watch to call on reconnection.
void PulseMic::ask(std::function<void(bool)> answer) {
  if (!pulse_) return answer(false);
  // Under the lock, so that a connection made meanwhile either is seen here or answers the question.
  audio::PulseContext::Lock lock(*pulse_);
  if (pulse_->ready()) return answer(true);
  pending_answer_ = std::move(answer);
}

// Present means the server names a default source and that name resolves to an existing source; an
// empty name counts as absent.
bool PulseMic::has_input() {
  if (!pulse_) return false;
  auto defaults = audio::server_defaults(*pulse_);
  return defaults && !defaults->source.empty() && audio::source_by_name(*pulse_, defaults->source);
}

// Reports the source's own spec, not the float spec that start asks for; Recording builds its
// converter from this rate and channel count.
std::optional<StreamFormat> PulseMic::input_format() {
  if (!pulse_) return std::nullopt;
  auto defaults = audio::server_defaults(*pulse_);
  if (!defaults || defaults->source.empty()) return std::nullopt;
  auto source = audio::source_by_name(*pulse_, defaults->source);
  if (!source) return std::nullopt;
  return format_of(source->spec);
}

// The old capture is destroyed before the guarded fields are reset, so none of its callbacks can
// run later. open_source_ stays empty while the new stream opens and is set only once it opened,
// so a failed open leaves change reports suppressed.
std::expected<void, std::string> PulseMic::start(const StreamFormat& format,
                                                 std::function<void(const float*, std::size_t)> audio) {
  if (!pulse_) return std::unexpected("the sound server is not reachable");
  capture_.reset();
  {
    audio::PulseContext::Lock lock(*pulse_);
    open_source_.clear();
    lost_with_server_ = false;
  }
  auto defaults = audio::server_defaults(*pulse_);
  if (!defaults || defaults->source.empty()) return std::unexpected("no default input");
  audio::CaptureCallbacks callbacks;
  callbacks.audio = std::move(audio);
  // Runs on the server's thread when the stream fails or ends.
  callbacks.state_changed = [this] {
    // Ended with the whole connection: there is no input to change to until
    // the server is back (the reconnection then reopens it), as when a
    // restarted sound service reports one configuration change.
    if (!pulse_->ready()) {
      lost_with_server_ = true;
      return;
    }
    input_changed_();
  };
  auto opened = audio::CaptureStream::open(*pulse_, defaults->source, float_spec(format), "microphone", std::move(callbacks));
  if (!opened) return std::unexpected(opened.error().message);
  capture_ = std::move(*opened);
  audio::PulseContext::Lock lock(*pulse_);
  open_source_ = defaults->source;
  return {};
}

// ---- system sound

PulseTap::PulseTap(audio::PulseContext& pulse) : pulse_(pulse) {}

PulseTap::~PulseTap() { close(); }

std::optional<Route> PulseTap::current_route() {
  auto defaults = audio::server_defaults(pulse_);
  if (!defaults || defaults->sink.empty()) return std::nullopt;
  auto sink = audio::sink_by_name(pulse_, defaults->sink);
  if (!sink) return std::nullopt;
  return route_of(*sink);
}

// Closing first keeps at most one capture and one watch. A sink that has vanished, or has no
// monitor, fails with PA_ERR_NOENTITY before any watch is registered.
std::expected<StreamFormat, TapFailure> PulseTap::open(const Route& route, TapCallbacks callbacks) {
  close();
  auto sink = audio::sink_by_name(pulse_, route.uid);
  if (!sink || sink->monitor_source.empty()) return std::unexpected(TapFailure{TapFailure::open, PA_ERR_NOENTITY});
  // Server events that may change the route: the default sink, sinks, and the server.
  auto changed = callbacks.changed;
  // The watch keeps its own copy of callbacks.changed, because the same callback is also handed to
  // the stream as its state_changed.
  watch_ = pulse_.watch([changed](pa_subscription_event_type_t type, std::uint32_t) {
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK) changed();
  });
  audio::CaptureCallbacks capture;
  capture.audio = std::move(callbacks.audio);
  capture.state_changed = callbacks.changed;
  capture.overflow = std::move(callbacks.overload);
  // The sink's rate and channels are kept and only the sample format is forced to float.
  pa_sample_spec spec = sink->spec;
  spec.format = PA_SAMPLE_FLOAT32NE;
  auto opened = audio::CaptureStream::open(pulse_, sink->monitor_source, spec, "computer sound", std::move(capture));
  if (!opened) {
    const auto& e = opened.error();
    // Failure steps are mapped: create becomes refused, connect becomes read, anything later
    // becomes start, and the server's error code is kept.
    TapFailure::Step step = e.step == audio::CaptureError::create    ? TapFailure::refused
                            : e.step == audio::CaptureError::connect ? TapFailure::read
                                                                     : TapFailure::start;
    return std::unexpected(TapFailure{step, e.code});
  }
  capture_ = std::move(*opened);
  auto format = capture_->format();
  // A stream with no readable format fails as a format step, while capture_ stays set.
  if (!format) return std::unexpected(TapFailure{TapFailure::format, 0});
  return format_of(*format);
}

// exchange zeroes watch_, so a second close, such as the destructor's after an explicit one,
// leaves the watches alone.
void PulseTap::close() {
  if (watch_) pulse_.unwatch(std::exchange(watch_, 0));
  capture_.reset();
}

bool PulseTap::is_open() { return capture_ != nullptr; }

std::optional<StreamFormat> PulseTap::capture_format() {
  if (!capture_) return std::nullopt;
  auto format = capture_->format();
  if (!format) return std::nullopt;
  return format_of(*format);
}

std::optional<bool> PulseTap::capture_alive() {
  if (!capture_) return std::nullopt;
  return capture_->alive();
}

// Counts any uncorked stream of another process, separately for playback (sink inputs) and
// recording (source outputs); this process's own streams are excluded by pid. If either list is
// unreadable, the answer is unknown.
std::optional<OtherAudio> PulseTap::other_audio() {
  auto playing = audio::sink_inputs(pulse_);
  auto recording = audio::source_outputs(pulse_);
  if (!playing || !recording) return std::nullopt;
  int self = getpid();
  auto others = [self](const std::vector<audio::ClientStream>& streams) {
    return std::any_of(streams.begin(), streams.end(),
                       [self](const audio::ClientStream& s) { return !s.corked && s.process_id != self; });
  };
  return OtherAudio{others(*playing), others(*recording)};
}

}  // namespace pelorin::recorder
