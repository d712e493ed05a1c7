#include "helpers/remote/stream/paced_streamer.h"

#include <algorithm>

#include "helpers/remote/stream/frame_payload.h"
#include "helpers/remote/stream/window_choice.h"

namespace pelorin::remote::stream {

PacedStreamer::PacedStreamer(StreamerParts parts) : p_(std::move(parts)), pacer_(p_.clock) {
  // The main display is captured until a config names another; else the first one.
  if (!p_.displays.empty()) settings_.display = p_.displays.front().id;
  for (const auto& d : p_.displays) {
    if (d.main) {
      settings_.display = d.id;
      break;
    }
  }
  display_ = settings_.display;
  cpu0_ = p_.cpu_seconds();
  cpu_at_ = p_.clock.now();
}

PacedStreamer::~PacedStreamer() {
  {
    std::lock_guard lock(stop_mu_);
    stop_reported_ = true;
  }
  stop_cv_.notify_all();
  if (stop_deadline_.joinable()) stop_deadline_.join();
}

void PacedStreamer::configure(const json::Json& cfg) {
  p_.queue.post([this, cfg] { apply(cfg); });
}

void PacedStreamer::credit(std::int64_t n) {
  p_.queue.post([this, n] {
    pacer_.credit(n);
    pump();
  });
}

void PacedStreamer::keyframe() {
  p_.queue.post([this] {
    pacer_.keyframe();
    pump();
  });
}

void PacedStreamer::input_applied(std::int64_t n) {
  p_.queue.post([this, n] {
    if (n > last_in_.load()) last_in_ = n;
  });
}

void PacedStreamer::stats() {
  double cpu = p_.cpu_seconds();
  auto now = p_.clock.now();
  double used, elapsed;
  {
    std::lock_guard lock(stats_mu_);
    used = cpu - cpu0_;
    elapsed = std::chrono::duration<double>(now - cpu_at_).count();
    cpu0_ = cpu;
    cpu_at_ = now;
  }
  p_.sink.stats(stats_message(used, elapsed, encode_ms_.load(), latest_dirty_.load()));
}

void PacedStreamer::stop(std::function<void()> stopped) {
  {
    std::lock_guard lock(stop_mu_);
    if (stopped_ || stop_reported_) return;  // stop is asked once
    stopped_ = std::move(stopped);
  }
  stopping_ = true;
  // The process ends at the latest a second from now, even when the capture hangs.
  stop_deadline_ = std::thread([this] {
    std::unique_lock lock(stop_mu_);
    if (stop_cv_.wait_for(lock, kStopDeadline, [this] { return stop_reported_; })) return;
    lock.unlock();
    finish_stop();
  });
  p_.queue.post([this] {
    ++follow_generation_;
    ++capture_generation_;
    bool was_capturing = capturing_;
    capturing_ = false;
    // Only a capture that has stopped ends the wait early; without one, the deadline ends it.
    if (was_capturing) {
      p_.capture.stop();
      finish_stop();
    }
  });
}

void PacedStreamer::finish_stop() {
  std::function<void()> report;
  {
    std::lock_guard lock(stop_mu_);
    if (stop_reported_) return;
    stop_reported_ = true;
    report = std::move(stopped_);
  }
  stop_cv_.notify_all();
  if (report) report();
}

void PacedStreamer::apply(const json::Json& cfg) {
  if (stopping_) return;
  bool changed = apply_config(settings_, cfg);
  int kbps = settings_.kbps;
  double fps = settings_.fps;
  p_.encoder_queue.post([this, kbps, fps] {
    if (video_) video_->set_rate(kbps, fps);
  });
  if (capture_action(changed, capturing_) == CaptureAction::reconfigure) {
    p_.capture.reconfigure(capture_request());
  } else {
    start_capture();
  }
}

void PacedStreamer::start_capture() {
  if (!p_.capture.allowed()) {
    error(kNoPermission);
    return;  // a running capture goes on
  }
  if (capturing_) p_.capture.stop();
  capturing_ = false;
  std::uint64_t generation = ++capture_generation_;
  ++follow_generation_;  // a display-mode capture has no follow timer; an app-mode one starts its own below
  bool ready = settings_.app.empty() ? start_display_capture() : start_app_capture();
  if (!ready) return;
  CaptureCallbacks callbacks{
      [this, generation](Picture pic, double changed) {
        p_.queue.post([this, generation, pic = std::move(pic), changed]() mutable {
          picture(generation, std::move(pic), changed);
        });
      },
      [this](const std::string& why) { error(kCaptureStopped + why); },
  };
  if (auto failure = p_.capture.start(capture_request(), std::move(callbacks))) {
    error(*failure);
    return;
  }
  capturing_ = true;
  pacer_.capture_started();
  if (!settings_.app.empty()) follow_after(follow_generation_);
}

bool PacedStreamer::start_display_capture() {
  const DisplayEntry* chosen = nullptr;
  for (const auto& d : p_.displays) {
    if (d.id == settings_.display) chosen = &d;
  }
  if (!chosen && !p_.displays.empty()) chosen = &p_.displays.front();
  if (!chosen) {
    error(kNoDisplay);
    return false;
  }
  // The display actually captured is the one frame headers and input mapping use.
  settings_.display = chosen->id;
  display_ = chosen->id;
  return true;
}

bool PacedStreamer::start_app_capture() {
  auto windows = p_.windows.windows();
  if (!windows) {
    error(kNoDisplay);
    return false;
  }
  auto chosen = choose_window(*windows, settings_.app, settings_.window,
                              [this](std::int32_t pid) { return p_.windows.bundle_of(pid); });
  if (!chosen) {
    error(kNoWindow);
    return false;
  }
  win_ = *chosen->bounds;
  settings_.window = chosen->id;
  auto index = display_of(win_, display_bounds());
  if (!index) {
    error(kNoDisplay);
    return false;
  }
  settings_.display = p_.displays[*index].id;
  display_ = settings_.display;
  return true;
}

CaptureRequest PacedStreamer::capture_request() const {
  CaptureRequest s;
  bool app = !settings_.app.empty();
  Rect display;
  for (const auto& d : p_.displays) {
    if (d.id == settings_.display) display = d.bounds;
  }
  if (app) {
    s.source = win_;
    s.window = settings_.window;
  } else {
    s.source = display;
  }
  auto size = bounded_size(settings_.width, settings_.height, display.w, display.h);
  s.width = size.width;
  s.height = size.height;
  s.keep_aspect = app;
  s.cursor = !app;
  s.fps = settings_.fps;
  return s;
}

std::vector<Rect> PacedStreamer::display_bounds() const {
  std::vector<Rect> out;
  for (const auto& d : p_.displays) out.push_back(d.bounds);
  return out;
}

void PacedStreamer::follow_after(std::uint64_t generation) {
  p_.queue.post_after(kFollowInterval, [this, generation] { follow_tick(generation); });
}

void PacedStreamer::follow_tick(std::uint64_t generation) {
  if (generation != follow_generation_ || stopping_) return;
  auto windows = p_.windows.windows();
  if (windows) {
    auto chosen = choose_window(*windows, settings_.app, settings_.window,
                                [this](std::int32_t pid) { return p_.windows.bundle_of(pid); });
    if (!chosen) {
      error(kWindowClosed, true);
    } else if (!(*chosen->bounds == win_)) {
      win_ = *chosen->bounds;
      auto index = display_of(win_, display_bounds());
      if (index && p_.displays[*index].id == settings_.display) {
        if (capturing_) p_.capture.reconfigure(capture_request());
      } else {
        start_capture();  // another display: a fresh capture with its own timer
        return;
      }
    }
  }
  follow_after(generation);
}

void PacedStreamer::picture(std::uint64_t generation, Picture pic, double changed) {
  if (generation != capture_generation_ || stopping_) return;
  latest_dirty_ = std::clamp(changed, 0.0, 1.0);
  pacer_.image(std::move(pic));
  // A picture that waits for a busy encoder is enough: grabbing and converting
  // more would only be thrown away. The end of the encode lifts the hold.
  if (encoding_) p_.capture.hold(true);
  pump();
}

void PacedStreamer::pump() {
  if (stopping_ || encoding_) return;
  auto step = pacer_.pump(frame_interval(settings_.fps));
  if (step.kind == Pacer<Picture>::Step::Kind::wait) {
    p_.queue.post_after(step.wait, [this] { pump(); });
    return;
  }
  if (step.kind != Pacer<Picture>::Step::Kind::encode) return;
  HeaderFields header;
  header.display = display_;
  header.codec = settings_.codec;
  header.key = step.key;
  header.ts_ms = p_.wall_ms();
  header.last_input = last_in_;
  header.dirty = latest_dirty_;
  if (!settings_.app.empty()) header.app = AppView{win_, false};  // no secure keyboard entry on X11
  encoding_ = true;
  // The next picture is wanted once the frame interval has passed and this
  // encode is likely over: after the median of the last few encodes. A
  // picture that waits for the encoder adds its wait to the frame's latency,
  // an encoder that waits for a picture starts that much later; planning on
  // the median keeps both waits short (the shortest kept pictures waiting).
  auto now = p_.clock.now();
  p_.capture.want_next_at(now + std::max(frame_interval(settings_.fps), recent_encodes_.median()));
  p_.encoder_queue.post([this, pic = *pacer_.latest(), key = step.key, header, kbps = settings_.kbps,
                         fps = settings_.fps, start = now] {
    encode(pic, key, header, kbps, fps, start);
    p_.queue.post([this, start] {
      recent_encodes_.add(p_.clock.now() - start);
      encoding_ = false;
      if (capturing_) p_.capture.hold(false);
      pump();
    });
  });
}

void PacedStreamer::encode(Picture pic, bool key, HeaderFields header, int kbps, double fps,
                           helpers::Clock::time_point start) {
  if (stopping_) return;
  auto elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(p_.clock.now() - start).count(); };
  header.width = pic->width;
  header.height = pic->height;
  if (header.codec == "jpeg") {
    auto jpeg = p_.jpeg(*pic, jpeg_quality_factor(kbps));
    if (!jpeg) return;
    encode_ms_ = elapsed_ms();
    header.key = true;
    header.ts_ms = p_.wall_ms();
    send(header, *jpeg);
    return;
  }
  if (!video_ || enc_w_ != pic->width || enc_h_ != pic->height) {
    key = true;  // a new encoder starts with a key frame
    video_.reset();
    video_ = p_.video(pic->width, pic->height, kbps, fps);
    if (!video_) {
      error(kEncoderFailed);
      return;
    }
    enc_w_ = pic->width;
    enc_h_ = pic->height;
  }
  auto sample = video_->encode(*pic, key, start);
  if (!sample) return;
  std::vector<std::string_view> sets(video_->parameter_sets().begin(), video_->parameter_sets().end());
  std::string media = annex_b(sets, sample->sample, sample->key);
  if (media.empty()) return;
  encode_ms_ = elapsed_ms();
  header.key = sample->key;
  send(header, media);
}

void PacedStreamer::send(const HeaderFields& header, const std::string& media) {
  if (stopping_) return;
  if (auto payload = frame_payload(frame_header(header), media)) p_.sink.frame(std::move(*payload));
}

void PacedStreamer::error(const std::string& text, bool gone) {
  json::OrderedJson message{{"error", text}};
  if (gone) message["gone"] = true;
  p_.sink.error(message);
}

}  // namespace pelorin::remote::stream
