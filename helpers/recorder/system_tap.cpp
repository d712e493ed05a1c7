#include "helpers/recorder/system_tap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "helpers/recorder/chunker.h"

namespace pelorin::recorder {
namespace {
using namespace std::chrono_literals;

constexpr double kStallS = 3;              // no IO cycle for this long: stalled
constexpr double kSilenceBaseS = 8;       // silence threshold before doubling
constexpr double kSilenceAfterOverloadS = 3;
constexpr double kOverloadNearS = 2;      // an overload this close before the silence shortens the threshold
constexpr double kSilenceMaxS = 120;
constexpr double kMicRecentS = 10;        // the user spoke this recently: sound should be there
constexpr double kRetrySoonS = 2;
constexpr double kRetryLaterS = 10;
constexpr int kRetriesSoon = 10;           // the first nine failures are retried soon
constexpr int kRetriesLogged = 3;          // failed retries after the third are counted, not logged
constexpr std::size_t kEventsKept = 20;
constexpr auto kCheckDelay = 400ms;
constexpr float kSound = 0.000001f;
}  // namespace

std::string tap_failure_sentence(const TapFailure& f) {
  std::string code = " (error " + std::to_string(f.code) + ")";
  switch (f.step) {
    case TapFailure::refused: return "The system would not allow the computer\u2019s sound to be recorded" + code;
    case TapFailure::format: return kFormatUnreadable;
    case TapFailure::open: return "The computer\u2019s sound could not be opened" + code;
    case TapFailure::read: return "The computer\u2019s sound could not be read" + code;
    case TapFailure::start: return "The computer\u2019s sound could not be started" + code;
  }
  return kFormatUnreadable;
}

SystemTap::SystemTap(Deps deps) : d_(std::move(deps)) {}

SystemTap::~SystemTap() {
  *alive_ = false;
  d_.backend.close();
}

bool SystemTap::is_on() { return d_.backend.is_open(); }

bool SystemTap::was_on() { return was_on_; }

std::string SystemTap::start() {
  std::optional<Route> r = d_.backend.current_route();
  if (!r) return kNoOutput;
  route_ = r;
  int generation = ++generation_;
  double now = d_.uptime();
  // Only the first open is ever silenced by the test aid.
  std::optional<double> stale = generation == 1 ? d_.simulate_stale : std::nullopt;
  // What the IO thread needs of this open; set once the format is known, and
  // read only after `ready` (audio before that is dropped).
  auto opening = std::make_shared<OpenCapture>();
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  TapCallbacks callbacks;
  callbacks.audio = [this, alive, generation, opening, stale, now](const float* data, std::size_t frames) {
    auto a = alive.lock();
    if (!a || !*a || !opening->ready.load(std::memory_order_acquire)) return;
    on_audio(generation, opening, stale, now, data, frames);
  };
  callbacks.changed = [this, alive, generation] {
    d_.control.post([this, alive, generation] {
      auto a = alive.lock();
      if (a && *a && generation_ == generation) schedule_check();
    });
  };
  callbacks.overload = [this, alive, generation] {
    d_.control.post([this, alive, generation] {
      auto a = alive.lock();
      if (!a || !*a || generation_ != generation) return;
      overload_at_ = d_.uptime();
      std::lock_guard guard(lock_);
      ++overloads_;
    });
  };
  auto opened = d_.backend.open(*r, std::move(callbacks));
  if (!opened) {
    d_.backend.close();
    return tap_failure_sentence(opened.error());
  }
  auto made = Converter::make(opened->rate, opened->channels);
  if (!made || !opened->is_float) {
    d_.backend.close();
    return kFormatUnreadable;
  }
  opening->converter = std::move(*made);
  opening->format = *opened;
  opening->ready.store(true, std::memory_order_release);
  tap_format_ = describe(*opened);
  opened_at_ = now;
  {
    std::lock_guard guard(lock_);
    last_callback_ = now;
  }
  was_on_ = true;
  retries_ = 0;
  return "on";
}

void SystemTap::on_audio(int generation, const std::shared_ptr<OpenCapture>& capture, std::optional<double> stale,
                        double opened_at, const float* data, std::size_t frames) {
  if (frames == 0 || generation != generation_) return;
  double now = d_.uptime();
  std::size_t count = frames * capture->format.channels;
  bool is_float = capture->format.is_float;
  std::vector<float> copy(data, data + count);
  if (stale && now - opened_at > *stale) std::fill(copy.begin(), copy.end(), 0.0f);
  bool sound = !is_float || std::any_of(copy.begin(), copy.end(), [](float v) { return std::fabs(v) > kSound; });
  {
    std::lock_guard guard(lock_);
    last_callback_ = now;
    if (sound) last_sound_ = now;
  }
  d_.work.post([this, capture, copy = std::move(copy), frames] { feed(copy.data(), frames, *capture->converter, d_.sys); });
}

void SystemTap::stop() { d_.backend.close(); }

void SystemTap::drain() {
  d_.work.sync([] {});
}

void SystemTap::schedule_check() {
  if (pending_check_) return;
  pending_check_ = true;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  d_.control.post_after(kCheckDelay, [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    pending_check_ = false;
    check(d_.mic_loud_at());
  });
}

void SystemTap::check(double mic_loud_at) {
  double now = d_.uptime();
  if (!is_on()) {
    if (was_on_ && now >= next_retry_) reopen("retry");
    return;
  }
  if (route_) {
    std::optional<Route> cur = d_.backend.current_route();
    if (!cur) return reopen("no-output");
    if (auto reason = cur->change(*route_)) return reopen(*reason);
  }
  if (describe(d_.backend.capture_format()) != tap_format_) return reopen("tap-format");
  if (auto alive = d_.backend.capture_alive(); alive && !*alive) return reopen("aggregate-gone");
  double last_callback, last_sound;
  {
    std::lock_guard guard(lock_);
    last_callback = last_callback_;
    last_sound = last_sound_;
  }
  if (now - last_callback > kStallS) return reopen("stalled");

  if (last_sound > opened_at_) silent_reopens_ = 0;
  double quiet_since = std::max(last_sound, opened_at_);
  double quiet = now - quiet_since;
  double base = quiet_since - kOverloadNearS < overload_at_ ? kSilenceAfterOverloadS : kSilenceBaseS;
  double threshold = std::min(base * std::pow(2.0, silent_reopens_), kSilenceMaxS);
  if (quiet < threshold) return;
  // Silence is only suspicious when something should be heard: another
  // process plays, or the user spoke lately while others record (or that
  // cannot be told).
  std::optional<OtherAudio> other = d_.backend.other_audio();
  bool others_play = other && other->output;
  bool user_spoke = now - mic_loud_at < kMicRecentS && (!other || other->input);
  if (!others_play && !user_spoke) return;
  ++silent_reopens_;
  reopen("silent", static_cast<std::int64_t>(quiet * 1000));
}

void SystemTap::reopen(const std::string& reason, std::optional<std::int64_t> quiet_ms) {
  std::optional<Route> old = route_;
  stop();
  std::string r = start();
  bool ok = r == "on";
  if (!ok) {
    ++retries_;
    next_retry_ = d_.uptime() + (retries_ < kRetriesSoon ? kRetrySoonS : kRetryLaterS);
  }
  json::Json event = {{"ms", d_.ms_now()}, {"reason", reason}, {"ok", ok}};
  if (!ok) event["error"] = r;
  if (quiet_ms) event["quietMs"] = *quiet_ms;
  if (old) event["from"] = old->summary();
  if (ok) {
    event["to"] = route_->summary();
    event["tap"] = tap_format_;
  }
  {
    std::lock_guard guard(lock_);
    ++reopens_;
    event["n"] = reopens_;
    if (!(reason == "retry" && !ok && retries_ > kRetriesLogged)) events_.push_back(std::move(event));
    while (events_.size() > kEventsKept) events_.erase(events_.begin());
  }
  d_.set_state(r);
}

json::Json SystemTap::report() {
  std::lock_guard guard(lock_);
  return {{"systemReopens", reopens_}, {"systemOverloads", overloads_}, {"systemEvents", events_}};
}

}  // namespace pelorin::recorder
