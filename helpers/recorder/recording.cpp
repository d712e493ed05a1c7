/*
 * Drives the live recording across the three queues. start_recording opens the microphone through
 * the permission flow and starts the system capture on the tap queue. tick checks once a second
 * for a stop file, a removed output folder or the time limit, and finish runs the one final pass.
 * State strings are set under state_lock_ and read together by write_status, which adds levels,
 * heard flags, piece counts and the tap report.
 */
#include "helpers/recorder/recording.h"

#include <system_error>

#include "helpers/recorder/status.h"

namespace pelorin::recorder {

Recording::Recording(Deps deps) : d_(std::move(deps)) {}

std::string Recording::mic_state() {
  std::lock_guard guard(state_lock_);
  return mic_state_;
}
std::string Recording::mic_access() {
  std::lock_guard guard(state_lock_);
  return mic_access_;
}
std::string Recording::system_state() {
  std::lock_guard guard(state_lock_);
  return sys_state_;
}

void Recording::set_system_state(const std::string& state) {
  std::lock_guard guard(state_lock_);
  sys_state_ = state;
}

void Recording::start_recording() {
  // Marks that the start ran, so a later server connection restarts the system capture instead of
  // being ignored.
  started_ = true;
  if (!d_.no_mic) open_mic();
  if (!d_.no_system) {
    set_system_state("waiting");
    start_system(false);
  }
  write_status_now();
}

void Recording::sound_server_connected() {
  // Before the start, the start itself finds the server.
  if (started_ && !d_.no_system) start_system(true);
}

void Recording::open_mic() {
  switch (d_.mic_backend.authorization()) {
    case MicBackend::Access::granted: return mic_answered("granted");
    case MicBackend::Access::denied: return mic_answered("denied");
    case MicBackend::Access::undetermined: break;
  }
  mic_answered("asking");
  // The answer may come on any thread, so it is posted back to main.
  d_.mic_backend.ask([this](bool granted) {
    d_.main.post([this, granted] { mic_answered(granted ? "granted" : "denied"); });
  });
}

void Recording::mic_answered(const std::string& answer) {
  // denied stays denied, asking shows as waiting, and granted shows as off until the capture
  // starts; the status is written before the start is tried.
  std::string state = answer == "denied" ? "denied" : answer == "asking" ? "waiting" : "off";
  set_mic(answer, state);
  write_status_now();
  if (answer != "granted") return;
  if (d_.mic_backend.has_input()) {
    start_mic();
  } else {
    set_mic(answer, kNoMic);
  }
  write_status_now();
}

void Recording::set_mic(std::string access, std::string state) {
  std::lock_guard guard(state_lock_);
  mic_access_ = std::move(access);
  mic_state_ = std::move(state);
}

void Recording::start_mic() {
  std::string access = mic_access();
  // The current access is reread, so a restart from input_changed keeps "granted".
  if (!d_.mic_backend.has_input()) return set_mic(access, kNoMic);
  std::optional<StreamFormat> format = d_.mic_backend.input_format();
  std::optional<Converter> made;
  // A zero rate or channel count counts as no format, so no converter is built.
  if (format && format->rate > 0 && format->channels > 0) made = Converter::make(format->rate, format->channels);
  if (!made) return set_mic(access, kMicNoFormat);
  // One converter per capture, so its resampling state carries across buffers.
  auto converter = std::make_shared<Converter>(std::move(*made));
  Chunker& mic = d_.mic;
  auto started = d_.mic_backend.start(*format, [converter, &mic](const float* data, std::size_t frames) {
    feed(data, frames, *converter, mic);
  });
  // A failed start stores the fixed prefix followed by the server's description as the state.
  set_mic(access, started ? std::string("on") : kMicNotStarted + started.error());
}

void Recording::input_changed() {
  // Only a running capture is restarted; a microphone that is off, denied or missing stays as it
  // is.
  if (mic_state() == "on") start_mic();
}

void Recording::start_system(bool unless_on_before) {
  d_.tap_queue.post([this, unless_on_before] {
    // With unless_on_before set, a tap that has been on before is left to reopen itself. The
    // result string becomes the system state through main.
    if (unless_on_before && d_.tap.was_on()) return;
    std::string r = d_.tap.start();
    d_.main.post([this, r] { set_system_state(r); });
  });
}

void Recording::tick() {
  std::error_code ec;
  if (std::filesystem::exists(d_.out / "stop", ec)) return finish();
  if (!std::filesystem::exists(d_.out, ec)) return finish();
  // kMaxHours of 6 is 21,600,000 ms on the recording clock.
  if (d_.ms_now() > static_cast<std::int64_t>(kMaxHours) * 3600 * 1000) return finish();
  std::string sys = system_state();
  // A waiting or off system capture has nothing to check, so only the status is written, directly
  // on control.
  if (sys == "waiting" || sys == "off") return write_status(false);
  d_.tap_queue.post([this] {
    d_.tap.check(d_.mic.last_loud());
    write_status_now();
  });
}

void Recording::finish() {
  // One final pass: a second SIGTERM or a later tick finds it under way and
  // leaves, so the final status is written once.
  if (finishing_.exchange(true)) return;
  // Drains the tap, then finishes both chunkers so their last pieces exist before the done status
  // counts them; exit comes last.
  d_.tap.drain();
  d_.mic.finish();
  d_.sys.finish();
  write_status(true);
  d_.exit();
}

void Recording::write_status_now() {
  d_.control.sync([this] { write_status(false); });
}

void Recording::write_status(bool done) {
  // After the final status nothing else is written, even if a late task asks.
  if (!done && finishing_) return;
  StatusValues v;
  v.pid = d_.pid;
  v.ms = d_.ms_now();
  v.done = done;
  {
    // The three states are copied under one lock, so the status shows a matching set.
    std::lock_guard guard(state_lock_);
    v.mic = mic_state_;
    v.mic_access = mic_access_;
    v.system = sys_state_;
  }
  v.mic_level = d_.mic.take_level();
  v.system_level = d_.sys.take_level();
  v.mic_heard = d_.mic.heard();
  v.system_heard = d_.sys.heard();
  v.pieces = d_.mic.pieces() + d_.sys.pieces();
  v.tap_report = d_.tap.report();
  publish_status(d_.out, status_object(v));
}

}  // namespace pelorin::recorder
