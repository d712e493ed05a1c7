#include "helpers/recorder/recording.h"

#include <system_error>

#include "helpers/recorder/status.h"

namespace pelorin::recorder {

Recording::Recording(Deps deps) : d_(std::move(deps)) {}

std::string Recording::micState() {
  std::lock_guard guard(stateLock_);
  return micState_;
}
std::string Recording::micAccess() {
  std::lock_guard guard(stateLock_);
  return micAccess_;
}
std::string Recording::systemState() {
  std::lock_guard guard(stateLock_);
  return sysState_;
}

void Recording::setSystemState(const std::string& state) {
  std::lock_guard guard(stateLock_);
  sysState_ = state;
}

void Recording::startRecording() {
  if (!d_.noMic) openMic();
  if (!d_.noSystem) {
    setSystemState("waiting");
    startSystem();
  }
  writeStatusNow();
}

void Recording::openMic() {
  switch (d_.micBackend.authorization()) {
    case MicBackend::Access::granted: return micAnswered("granted");
    case MicBackend::Access::denied: return micAnswered("denied");
    case MicBackend::Access::undetermined: break;
  }
  micAnswered("asking");
  d_.micBackend.ask([this](bool granted) {
    d_.main.post([this, granted] { micAnswered(granted ? "granted" : "denied"); });
  });
}

void Recording::micAnswered(const std::string& answer) {
  std::string state = answer == "denied" ? "denied" : answer == "asking" ? "waiting" : "off";
  setMic(answer, state);
  writeStatusNow();
  if (answer != "granted") return;
  if (d_.micBackend.hasInput()) {
    startMic();
  } else {
    setMic(answer, NO_MIC);
  }
  writeStatusNow();
}

void Recording::setMic(std::string access, std::string state) {
  std::lock_guard guard(stateLock_);
  micAccess_ = std::move(access);
  micState_ = std::move(state);
}

void Recording::startMic() {
  std::string access = micAccess();
  if (!d_.micBackend.hasInput()) return setMic(access, NO_MIC);
  std::optional<StreamFormat> format = d_.micBackend.inputFormat();
  std::optional<Converter> made;
  if (format && format->rate > 0 && format->channels > 0) made = Converter::make(format->rate, format->channels);
  if (!made) return setMic(access, MIC_NO_FORMAT);
  // One converter per capture, so its resampling state carries across buffers.
  auto converter = std::make_shared<Converter>(std::move(*made));
  Chunker& mic = d_.mic;
  auto started = d_.micBackend.start(*format, [converter, &mic](const float* data, std::size_t frames) {
    feed(data, frames, *converter, mic);
  });
  setMic(access, started ? std::string("on") : MIC_NOT_STARTED + started.error());
}

void Recording::inputChanged() {
  if (micState() == "on") startMic();
}

void Recording::startSystem() {
  d_.tapQueue.post([this] {
    std::string r = d_.tap.start();
    d_.main.post([this, r] { setSystemState(r); });
  });
}

void Recording::tick() {
  std::error_code ec;
  if (std::filesystem::exists(d_.out / "stop", ec)) return finish();
  if (!std::filesystem::exists(d_.out, ec)) return finish();
  if (d_.msNow() > static_cast<std::int64_t>(MAX_HOURS) * 3600 * 1000) return finish();
  std::string sys = systemState();
  if (sys == "waiting" || sys == "off") return writeStatus(false);
  d_.tapQueue.post([this] {
    d_.tap.check(d_.mic.lastLoud());
    writeStatusNow();
  });
}

void Recording::finish() {
  // One final pass: a second SIGTERM or a later tick finds it under way and
  // leaves, so the final status is written once.
  if (finishing_.exchange(true)) return;
  d_.tap.drain();
  d_.mic.finish();
  d_.sys.finish();
  writeStatus(true);
  d_.exit();
}

void Recording::writeStatusNow() {
  d_.control.sync([this] { writeStatus(false); });
}

void Recording::writeStatus(bool done) {
  // After the final status nothing else is written, even if a late task asks.
  if (!done && finishing_) return;
  StatusValues v;
  v.pid = d_.pid;
  v.ms = d_.msNow();
  v.done = done;
  {
    std::lock_guard guard(stateLock_);
    v.mic = micState_;
    v.micAccess = micAccess_;
    v.system = sysState_;
  }
  v.micLevel = d_.mic.takeLevel();
  v.systemLevel = d_.sys.takeLevel();
  v.micHeard = d_.mic.heard();
  v.systemHeard = d_.sys.heard();
  v.pieces = d_.mic.pieces() + d_.sys.pieces();
  v.tapReport = d_.tap.report();
  publishStatus(d_.out, statusObject(v));
}

}  // namespace pelorin::recorder
