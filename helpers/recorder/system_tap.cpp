#include "helpers/recorder/system_tap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "helpers/recorder/chunker.h"

namespace pelorin::recorder {
namespace {
using namespace std::chrono_literals;

constexpr double STALL_S = 3;              // no IO cycle for this long: stalled
constexpr double SILENCE_BASE_S = 8;       // silence threshold before doubling
constexpr double SILENCE_AFTER_OVERLOAD_S = 3;
constexpr double OVERLOAD_NEAR_S = 2;      // an overload this close before the silence shortens the threshold
constexpr double SILENCE_MAX_S = 120;
constexpr double MIC_RECENT_S = 10;        // the user spoke this recently: sound should be there
constexpr double RETRY_SOON_S = 2;
constexpr double RETRY_LATER_S = 10;
constexpr int RETRIES_SOON = 10;           // the first nine failures are retried soon
constexpr int RETRIES_LOGGED = 3;          // failed retries after the third are counted, not logged
constexpr std::size_t EVENTS_KEPT = 20;
constexpr auto CHECK_DELAY = 400ms;
constexpr float SOUND = 0.000001f;
}  // namespace

std::string tapFailureSentence(const TapFailure& f) {
  std::string code = " (error " + std::to_string(f.code) + ")";
  switch (f.step) {
    case TapFailure::refused: return "The system would not allow the computer\u2019s sound to be recorded" + code;
    case TapFailure::format: return FORMAT_UNREADABLE;
    case TapFailure::open: return "The computer\u2019s sound could not be opened" + code;
    case TapFailure::read: return "The computer\u2019s sound could not be read" + code;
    case TapFailure::start: return "The computer\u2019s sound could not be started" + code;
  }
  return FORMAT_UNREADABLE;
}

SystemTap::SystemTap(Deps deps) : d_(std::move(deps)) {}

SystemTap::~SystemTap() {
  *alive_ = false;
  d_.backend.close();
}

bool SystemTap::isOn() { return d_.backend.isOpen(); }

std::string SystemTap::start() {
  std::optional<Route> r = d_.backend.currentRoute();
  if (!r) return NO_OUTPUT;
  route_ = r;
  int generation = ++generation_;
  double now = d_.uptime();
  // Only the first open is ever silenced by the test aid.
  std::optional<double> stale = generation == 1 ? d_.simulateStale : std::nullopt;
  // What the IO thread needs of this open; set once the format is known, and
  // read only after `ready` (audio before that is dropped).
  auto opening = std::make_shared<OpenCapture>();
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  TapCallbacks callbacks;
  callbacks.audio = [this, alive, generation, opening, stale, now](const float* data, std::size_t frames) {
    auto a = alive.lock();
    if (!a || !*a || !opening->ready.load(std::memory_order_acquire)) return;
    onAudio(generation, opening, stale, now, data, frames);
  };
  callbacks.changed = [this, alive, generation] {
    d_.control.post([this, alive, generation] {
      auto a = alive.lock();
      if (a && *a && generation_ == generation) scheduleCheck();
    });
  };
  callbacks.overload = [this, alive, generation] {
    d_.control.post([this, alive, generation] {
      auto a = alive.lock();
      if (!a || !*a || generation_ != generation) return;
      overloadAt_ = d_.uptime();
      std::lock_guard guard(lock_);
      ++overloads_;
    });
  };
  auto opened = d_.backend.open(*r, std::move(callbacks));
  if (!opened) {
    d_.backend.close();
    return tapFailureSentence(opened.error());
  }
  auto made = Converter::make(opened->rate, opened->channels);
  if (!made || !opened->isFloat) {
    d_.backend.close();
    return FORMAT_UNREADABLE;
  }
  opening->converter = std::move(*made);
  opening->format = *opened;
  opening->ready.store(true, std::memory_order_release);
  tapFormat_ = describe(*opened);
  openedAt_ = now;
  {
    std::lock_guard guard(lock_);
    lastCallback_ = now;
  }
  wasOn_ = true;
  retries_ = 0;
  return "on";
}

void SystemTap::onAudio(int generation, const std::shared_ptr<OpenCapture>& capture, std::optional<double> stale,
                        double openedAt, const float* data, std::size_t frames) {
  if (frames == 0 || generation != generation_) return;
  double now = d_.uptime();
  std::size_t count = frames * capture->format.channels;
  bool isFloat = capture->format.isFloat;
  std::vector<float> copy(data, data + count);
  if (stale && now - openedAt > *stale) std::fill(copy.begin(), copy.end(), 0.0f);
  bool sound = !isFloat || std::any_of(copy.begin(), copy.end(), [](float v) { return std::fabs(v) > SOUND; });
  {
    std::lock_guard guard(lock_);
    lastCallback_ = now;
    if (sound) lastSound_ = now;
  }
  d_.work.post([this, capture, copy = std::move(copy), frames] { feed(copy.data(), frames, *capture->converter, d_.sys); });
}

void SystemTap::stop() { d_.backend.close(); }

void SystemTap::drain() {
  d_.work.sync([] {});
}

void SystemTap::scheduleCheck() {
  if (pendingCheck_) return;
  pendingCheck_ = true;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  d_.control.post_after(CHECK_DELAY, [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    pendingCheck_ = false;
    check(d_.micLoudAt());
  });
}

void SystemTap::check(double micLoudAt) {
  double now = d_.uptime();
  if (!isOn()) {
    if (wasOn_ && now >= nextRetry_) reopen("retry");
    return;
  }
  if (route_) {
    std::optional<Route> cur = d_.backend.currentRoute();
    if (!cur) return reopen("no-output");
    if (auto reason = cur->change(*route_)) return reopen(*reason);
  }
  if (describe(d_.backend.captureFormat()) != tapFormat_) return reopen("tap-format");
  if (auto alive = d_.backend.captureAlive(); alive && !*alive) return reopen("aggregate-gone");
  double lastCallback, lastSound;
  {
    std::lock_guard guard(lock_);
    lastCallback = lastCallback_;
    lastSound = lastSound_;
  }
  if (now - lastCallback > STALL_S) return reopen("stalled");

  if (lastSound > openedAt_) silentReopens_ = 0;
  double quietSince = std::max(lastSound, openedAt_);
  double quiet = now - quietSince;
  double base = quietSince - OVERLOAD_NEAR_S < overloadAt_ ? SILENCE_AFTER_OVERLOAD_S : SILENCE_BASE_S;
  double threshold = std::min(base * std::pow(2.0, silentReopens_), SILENCE_MAX_S);
  if (quiet < threshold) return;
  // Silence is only suspicious when something should be heard: another
  // process plays, or the user spoke lately while others record (or that
  // cannot be told).
  std::optional<OtherAudio> other = d_.backend.otherAudio();
  bool othersPlay = other && other->output;
  bool userSpoke = now - micLoudAt < MIC_RECENT_S && (!other || other->input);
  if (!othersPlay && !userSpoke) return;
  ++silentReopens_;
  reopen("silent", static_cast<std::int64_t>(quiet * 1000));
}

void SystemTap::reopen(const std::string& reason, std::optional<std::int64_t> quietMs) {
  std::optional<Route> old = route_;
  stop();
  std::string r = start();
  bool ok = r == "on";
  if (!ok) {
    ++retries_;
    nextRetry_ = d_.uptime() + (retries_ < RETRIES_SOON ? RETRY_SOON_S : RETRY_LATER_S);
  }
  json::Json event = {{"ms", d_.msNow()}, {"reason", reason}, {"ok", ok}};
  if (!ok) event["error"] = r;
  if (quietMs) event["quietMs"] = *quietMs;
  if (old) event["from"] = old->summary();
  if (ok) {
    event["to"] = route_->summary();
    event["tap"] = tapFormat_;
  }
  {
    std::lock_guard guard(lock_);
    ++reopens_;
    event["n"] = reopens_;
    if (!(reason == "retry" && !ok && retries_ > RETRIES_LOGGED)) events_.push_back(std::move(event));
    while (events_.size() > EVENTS_KEPT) events_.erase(events_.begin());
  }
  d_.setState(r);
}

json::Json SystemTap::report() {
  std::lock_guard guard(lock_);
  return {{"systemReopens", reopens_}, {"systemOverloads", overloads_}, {"systemEvents", events_}};
}

}  // namespace pelorin::recorder
