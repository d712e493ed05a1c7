#include "helpers/recorder/chunker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pelorin::recorder {
namespace {
constexpr float FLOOR_GROWTH = 1.0005f;
constexpr float FLOOR_MIN = 0.0005f;
constexpr float PAUSE_FACTOR = 2.5f;
constexpr std::size_t WINDOW = RATE / 5;     // quietest-point window, 0.2 s
constexpr std::size_t STEP = RATE / 10;      // its step, 0.1 s
constexpr std::size_t SEARCH = RATE * 6;     // searched tail, 6 s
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

Chunker::Chunker(std::string name, PieceWriter* writer, std::function<std::int64_t()> msNow,
                 std::function<double()> uptime)
    : name_(std::move(name)), writer_(writer), msNow_(std::move(msNow)), uptime_(std::move(uptime)) {}

void Chunker::setClockMs(std::function<std::int64_t()> clockMs) {
  std::lock_guard guard(lock_);
  msNow_ = std::move(clockMs);
}

void Chunker::append(std::span<const std::int16_t> added) {
  if (added.empty()) return;
  std::lock_guard guard(lock_);
  std::int64_t now = msNow_();
  if (samples_.empty())
    startMs_ = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(added.size()) * 1000 / RATE);
  float r = rms(added);
  level_ = std::max(level_, r);
  if (r > SPEECH) {
    heardInPiece_ = true;
    heard_ = true;
    loudAt_ = uptime_();
  }
  samples_.insert(samples_.end(), added.begin(), added.end());
  std::size_t n = samples_.size();
  if (heardInPiece_) {
    // The floor falls at once to a quieter buffer and creeps up slowly otherwise.
    floor_ = std::min(floor_ * FLOOR_GROWTH, std::max(r, FLOOR_MIN));
    float threshold = std::max(SPEECH, floor_ * PAUSE_FACTOR);
    if (n >= MAX_PIECE) {
      cutAtQuietestPoint();
    } else if (n >= MIN_PIECE) {
      if (threshold > rms(std::span(samples_).last(PAUSE))) write();
    }
  } else if (n > 2 * LEAD_IN) {
    std::size_t dropped = n - LEAD_IN;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(dropped));
    startMs_ += static_cast<std::int64_t>(dropped) * 1000 / RATE;
  }
}

void Chunker::cutAtQuietestPoint() {
  std::size_t n = samples_.size();
  std::size_t best = n - WINDOW;
  float bestLevel = std::numeric_limits<float>::infinity();
  // The earliest of equally quiet windows wins.
  for (std::size_t h = n - std::min(SEARCH, n - WINDOW); h + WINDOW <= n; h += STEP) {
    float level = rms(std::span(samples_).subspan(h, WINDOW));
    if (level < bestLevel) {
      best = h;
      bestLevel = level;
    }
  }
  std::size_t cut = best + STEP;  // the middle of the quietest window
  rest_.assign(samples_.begin() + static_cast<std::ptrdiff_t>(cut), samples_.end());
  samples_.resize(cut);
  std::int64_t oldStart = startMs_;
  write();
  samples_.swap(rest_);
  startMs_ = oldStart + static_cast<std::int64_t>(cut) * 1000 / RATE;
  heardInPiece_ = rms(samples_) > SPEECH;
}

void Chunker::write() {
  if (writer_ && writer_->writePiece(name_, startMs_, samples_)) ++pieces_;
  samples_.clear();
  heardInPiece_ = false;
}

void Chunker::finish() {
  std::lock_guard guard(lock_);
  if (heardInPiece_ && samples_.size() > LEAD_IN) write();
  samples_.clear();
}

float Chunker::takeLevel() {
  std::lock_guard guard(lock_);
  return std::exchange(level_, 0.0f);
}

double Chunker::lastLoud() {
  std::lock_guard guard(lock_);
  return loudAt_;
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
