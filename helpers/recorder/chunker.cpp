#include "helpers/recorder/chunker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pelorin::recorder {
namespace {
constexpr float kFloorGrowth = 1.0005f;
constexpr float kFloorMin = 0.0005f;
constexpr float kPauseFactor = 2.5f;
constexpr std::size_t kWindow = kRate / 5;     // quietest-point window, 0.2 s
constexpr std::size_t kStep = kRate / 10;      // its step, 0.1 s
constexpr std::size_t kSearch = kRate * 6;     // searched tail, 6 s
}  // namespace

float rms(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (std::int16_t s : samples) {
    float v = static_cast<float>(s) / 32768.0f;
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

Chunker::Chunker(std::string name, PieceWriter* writer, std::function<std::int64_t()> ms_now,
                 std::function<double()> uptime)
    : name(std::move(name)), writer(writer), ms_now_(std::move(ms_now)), uptime_(std::move(uptime)) {}

void Chunker::set_clock_ms(std::function<std::int64_t()> clock_ms) {
  std::lock_guard guard(lock_);
  ms_now_ = std::move(clock_ms);
}

void Chunker::append(std::span<const std::int16_t> added) {
  if (added.empty()) return;
  std::lock_guard guard(lock_);
  std::int64_t now = ms_now_();
  if (samples_.empty())
    start_ms_ = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(added.size()) * 1000 / kRate);
  float r = rms(added);
  level_ = std::max(level_, r);
  if (r > kSpeech) {
    heard_in_piece_ = true;
    heard_ = true;
    loud_at_ = uptime_();
  }
  samples_.insert(samples_.end(), added.begin(), added.end());
  std::size_t n = samples_.size();
  if (heard_in_piece_) {
    // The floor falls at once to a quieter buffer and creeps up slowly otherwise.
    floor_ = std::min(floor_ * kFloorGrowth, std::max(r, kFloorMin));
    float threshold = std::max(kSpeech, floor_ * kPauseFactor);
    if (n >= kMaxPiece) {
      cut_at_quietest_point();
    } else if (n >= kMinPiece) {
      if (threshold > rms(std::span(samples_).last(kPause))) write();
    }
  } else if (n > 2 * kLeadIn) {
    std::size_t dropped = n - kLeadIn;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(dropped));
    start_ms_ += static_cast<std::int64_t>(dropped) * 1000 / kRate;
  }
}

void Chunker::cut_at_quietest_point() {
  std::size_t n = samples_.size();
  std::size_t best = n - kWindow;
  float best_level = std::numeric_limits<float>::infinity();
  // The earliest of equally quiet windows wins.
  for (std::size_t h = n - std::min(kSearch, n - kWindow); h + kWindow <= n; h += kStep) {
    float level = rms(std::span(samples_).subspan(h, kWindow));
    if (level < best_level) {
      best = h;
      best_level = level;
    }
  }
  std::size_t cut = best + kStep;  // the middle of the quietest window
  rest_.assign(samples_.begin() + static_cast<std::ptrdiff_t>(cut), samples_.end());
  samples_.resize(cut);
  std::int64_t old_start = start_ms_;
  write();
  samples_.swap(rest_);
  start_ms_ = old_start + static_cast<std::int64_t>(cut) * 1000 / kRate;
  heard_in_piece_ = rms(samples_) > kSpeech;
}

void Chunker::write() {
  if (writer && writer->write_piece(name, start_ms_, samples_)) ++pieces_;
  samples_.clear();
  heard_in_piece_ = false;
}

void Chunker::finish() {
  std::lock_guard guard(lock_);
  if (heard_in_piece_ && samples_.size() > kLeadIn) write();
  samples_.clear();
}

float Chunker::take_level() {
  std::lock_guard guard(lock_);
  return std::exchange(level_, 0.0f);
}

double Chunker::last_loud() {
  std::lock_guard guard(lock_);
  return loud_at_;
}

bool Chunker::heard() {
  std::lock_guard guard(lock_);
  return heard_;
}

int Chunker::pieces() {
  std::lock_guard guard(lock_);
  return pieces_;
}

}  // namespace pelorin::recorder
