/*
 * Exercises PacedStreamer end to end against fakes: a manual task queue that runs work only when
 * told and only once the fake clock reaches it, a sink that splits each frame into its JSON header
 * and media, a capture fake that records every call and keeps the callbacks, a fixed window list,
 * and an encoder producing readable units. Each test drives the streamer with configure, credit
 * and picture, then calls settle. Settle runs both queues until nothing is due, so every
 * expectation sees all work that is due at the current fake time. The later helper moves the clock
 * first, so delayed steps such as frame-interval waits and follow ticks fall due.
 */
#include "helpers/remote/stream/paced_streamer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "helpers/common/fake_clock.h"

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;

// Runs posted tasks when told to; delayed ones once the fake clock reaches them.
class ManualQueue final : public helpers::TaskQueue {
 public:
  explicit ManualQueue(helpers::FakeClock& clock) : clock_(clock) {}
  void post(Task task) override { post_after(0ns, std::move(task)); }
  void post_after(std::chrono::nanoseconds delay, Task task) override {
    // The key pairs the due time with a sequence number, so tasks due at the same instant run in
    // the order they were posted; a zero delay makes a task due at once.
    tasks_.emplace(std::make_pair(clock_.now() + delay, seq_++), std::move(task));
  }
  // Runs inline on the caller, so anything the streamer syncs needs no settle.
  void sync(Task task) override { task(); }
  // Runs one due task; false when none is due.
  bool run_one() {
    // The map is ordered by due time, so if the first task is not yet due, none is.
    if (tasks_.empty() || tasks_.begin()->first.first > clock_.now()) return false;
    // The task is taken out and erased before it runs, so a task that posts more work or calls
    // run_one again never sees or reruns itself.
    Task t = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    t();
    return true;
  }

 private:
  helpers::FakeClock& clock_;
  std::multimap<std::pair<helpers::Clock::time_point, int>, Task> tasks_;
  int seq_ = 0;
};

struct Sent {
  json::Json header;
  std::string media;
};

struct RecordingSink final : StreamSink {
  std::vector<Sent> frames;
  std::vector<json::Json> errors, stats_sent;
  void frame(std::string payload) override {
    // The first two bytes are the header length, high byte first; for example, bytes 0x00 0x2A
    // mean a 42-byte JSON header from offset 2, and everything after it is media.
    std::size_t h = static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
    frames.push_back({json::Json::parse(payload.substr(2, h)), payload.substr(2 + h)});
  }
  // Ordered JSON is dumped and parsed again so it compares equal to parsed literals whatever the
  // key order.
  void error(const json::OrderedJson& m) override { errors.push_back(json::Json::parse(m.dump())); }
  void stats(const json::OrderedJson& m) override { stats_sent.push_back(json::Json::parse(m.dump())); }
};

struct FakeCapture final : CaptureSource {
  bool allow = true;
  std::optional<std::string> start_error;
  std::vector<CaptureRequest> starts, reconfigures;
  int stops = 0;
  std::vector<bool> holds;
  CaptureCallbacks callbacks;
  bool allowed() override { return allow; }
  // A set start_error fails the start without recording it or replacing the kept callbacks.
  std::optional<std::string> start(const CaptureRequest& request, CaptureCallbacks cb) override {
    if (start_error) return start_error;
    starts.push_back(request);
    callbacks = std::move(cb);
    return std::nullopt;
  }
  void reconfigure(const CaptureRequest& request) override { reconfigures.push_back(request); }
  void stop() override { ++stops; }
  void hold(bool held) override { holds.push_back(held); }
  void want_next_at(helpers::Clock::time_point at) override { wanted_at.push_back(at); }
  std::vector<helpers::Clock::time_point> wanted_at;
};

struct FakeWindows final : WindowSource {
  // Defaults to an empty list rather than nullopt, so app mode finds no window unless a test fills
  // the list.
  std::optional<std::vector<WindowEntry>> list = std::vector<WindowEntry>{};
  std::optional<std::vector<WindowEntry>> windows() override { return list; }
  // Only pid 7 belongs to "app.shared", so in the app test windows 11 and 12 match and window 10
  // does not.
  std::string bundle_of(std::int32_t pid) override { return pid == 7 ? "app.shared" : "app.other"; }
};

// Encodes a frame as one unit "F<n>" (key frames "K<n>"), after a 4-byte length.
struct FakeVideo final : VideoEncoder {
  std::vector<std::string> sets{"SPS", "PPS"};
  int n = 0;
  // Points at the fixture's rates_, so set_rate calls stay visible after the streamer drops this
  // encoder.
  std::vector<std::pair<int, double>>* rates;
  explicit FakeVideo(std::vector<std::pair<int, double>>* r) : rates(r) {}
  const std::vector<std::string>& parameter_sets() const override { return sets; }
  void set_rate(int kbps, double fps) override { rates->push_back({kbps, fps}); }
  std::optional<EncodedSample> encode(const Nv12Image&, bool key, helpers::Clock::time_point) override {
    std::string unit = (key ? "K" : "F") + std::to_string(n++);
    // Each unit comes after a 4-byte length, and its last byte is the size; the first test expects
    // the streamer's media to carry each unit after a 00 00 00 01 start code instead.
    return EncodedSample{std::string("\0\0\0", 3) + char(unit.size()) + unit, key};
  }
};

WindowEntry window(std::uint32_t id, std::int32_t pid, Rect r) {
  WindowEntry w;
  w.id = id;
  w.pid = pid;
  w.bounds = r;
  return w;
}

class PacedStreamerTest : public ::testing::Test {
 protected:
  // Display 1 is the main one at the origin; display 2 sits to its right from x 1920, so a window
  // at x 2000 lies on it.
  PacedStreamerTest() {
    DisplayEntry a, b;
    a.id = 1;
    a.bounds = Rect{0, 0, 1920, 1080};
    a.main = true;
    b.id = 2;
    b.bounds = Rect{1920, 0, 1280, 1024};
    // The encoder factory counts every call and returns null while encoder_fails_ is set; the JPEG
    // encoder returns text naming its quality, and the fixed millisecond value shows up as the
    // header's ts.
    streamer_ = std::make_unique<PacedStreamer>(StreamerParts{
        sink_, capture_, windows_,
        [this](int, int, int, double) -> std::unique_ptr<VideoEncoder> {
          ++encoders_made_;
          if (encoder_fails_) return nullptr;
          return std::make_unique<FakeVideo>(&rates_);
        },
        [](const Nv12Image&, double q) -> std::optional<std::string> { return "JPEG q" + std::to_string(q); },
        queue_, encoder_queue_, clock_, [] { return std::int64_t{1700000000123}; }, [this] { return cpu_; },
        {a, b}});
  }

  // Runs both queues until nothing is due.
  void settle() {
    // Alternates between the stream queue and the encoder queue until neither has a due task, so
    // work that hops between them completes.
    while (queue_.run_one() || encoder_queue_.run_one()) {
    }
  }
  void later(helpers::Clock::duration d) {
    clock_.advance(d);
    settle();
  }
  // Delivers a picture as the capture thread would, through the kept callback, then settles.
  void picture(double changed = 0.5, int w = 1280, int h = 800) {
    capture_.callbacks.picture(std::make_shared<Nv12Image>(Nv12Image::sized(w, h)), changed);
    settle();
  }
  void configure(const char* text) {
    streamer_->configure(json::Json::parse(text));
    settle();
  }

  helpers::FakeClock clock_;
  // Both queues read the same fake clock, so delays posted on either fall due together.
  ManualQueue queue_{clock_}, encoder_queue_{clock_};
  RecordingSink sink_;
  FakeCapture capture_;
  FakeWindows windows_;
  std::vector<std::pair<int, double>> rates_;
  int encoders_made_ = 0;
  bool encoder_fails_ = false;
  double cpu_ = 0;
  std::unique_ptr<PacedStreamer> streamer_;
};

TEST_F(PacedStreamerTest, FramesNeedAConfigAndACreditAndTheFirstIsAKeyFrameWithItsParameterSets) {
  streamer_->credit(3);
  settle();
  EXPECT_TRUE(capture_.starts.empty());  // nothing captured before a config
  configure("{}");
  ASSERT_EQ(capture_.starts.size(), 1u);
  EXPECT_EQ(capture_.starts[0].source, (Rect{0, 0, 1920, 1080}));  // the main display
  EXPECT_TRUE(capture_.starts[0].cursor);
  EXPECT_FALSE(capture_.starts[0].keep_aspect);
  picture(0.25);
  ASSERT_EQ(sink_.frames.size(), 1u);
  const auto& f = sink_.frames[0];
  EXPECT_EQ(f.header, json::Json::parse(R"({"d":1,"c":"h264","k":true,"w":1280,"h":800,"ts":1700000000123,"in":0,
                                              "dirty":0.25})"));
  EXPECT_EQ(f.media, std::string("\0\0\0\1SPS\0\0\0\1PPS\0\0\0\1K0", 20));

  // Within the frame interval the next picture waits, then goes as a delta frame.
  streamer_->input_applied(5);
  // After 5 and then 3, the next frame reports 5: a smaller later value does not replace the
  // larger one.
  streamer_->input_applied(3);
  picture();
  EXPECT_EQ(sink_.frames.size(), 1u);
  // At 15 fps the interval is about 66.7 ms; once it has passed since the first encode, the
  // waiting picture goes out.
  later(frame_interval(15));
  ASSERT_EQ(sink_.frames.size(), 2u);
  EXPECT_EQ(sink_.frames[1].header["k"], false);
  EXPECT_EQ(sink_.frames[1].header["in"], 5);
  EXPECT_EQ(sink_.frames[1].media, std::string("\0\0\0\1F1", 6));
}

// Two pictures without a credit leave only the second waiting; its dirty share of 0.2 shows that
// the first was replaced.
TEST_F(PacedStreamerTest, WithoutCreditsPicturesWaitAndOnlyTheNewestIsSent) {
  configure("{}");
  picture(0.1);
  picture(0.2);
  later(1s);
  EXPECT_TRUE(sink_.frames.empty());
  streamer_->credit(1);
  settle();
  ASSERT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0].header["dirty"], 0.2);
  // A key frame on request, from the same unchanged picture, once a credit comes.
  streamer_->keyframe();
  later(1s);
  EXPECT_EQ(sink_.frames.size(), 1u);
  streamer_->credit(1);
  settle();
  ASSERT_EQ(sink_.frames.size(), 2u);
  EXPECT_EQ(sink_.frames[1].header["k"], true);
}

TEST_F(PacedStreamerTest, ConfigChangesRestartOrReconfigureTheCapture) {
  struct Case {
    const char* config;
    bool restarts;
  } cases[] = {
      {R"({"fps":30})", false},  {R"({"kbps":900})", false}, {R"({"codec":"jpeg"})", false},
      {R"({"width":1280})", false},  // the current width: no change
      {R"({"width":1000})", true},   {R"({"display":2})", true}, {R"({"display":2})", false},
  };
  configure("{}");
  streamer_->credit(8);
  picture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto starts = capture_.starts.size(), reconfigures = capture_.reconfigures.size();
    int stops = capture_.stops;
    configure(c.config);
    EXPECT_EQ(capture_.starts.size() - starts, c.restarts ? 1u : 0u);
    EXPECT_EQ(capture_.stops - stops, c.restarts ? 1 : 0);
    EXPECT_EQ(capture_.reconfigures.size() - reconfigures, c.restarts ? 0u : 1u);
  }
  // The first reconfigure comes from the fps case.
  EXPECT_EQ(capture_.reconfigures[0].fps, 30);
  EXPECT_EQ(capture_.starts.back().width, 1000);
  EXPECT_EQ(capture_.starts.back().source, (Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(streamer_->display(), 2u);
  // A size beyond the captured display's pixels is made within them, aspect kept.
  configure(R"({"width":16384,"height":8192})");
  EXPECT_EQ(capture_.starts.back().width, 1280);
  EXPECT_EQ(capture_.starts.back().height, 640);
  // The live rate reached the encoder made for the first frame.
  ASSERT_FALSE(rates_.empty());
  // The second set_rate call carries the kbps and fps from the live configs: 900 and 30.
  EXPECT_EQ(rates_[1], (std::pair<int, double>{900, 30}));
}

TEST_F(PacedStreamerTest, OnlyARestartAsksForAKeyFrameAndJpegFramesAreAlwaysKeys) {
  configure("{}");
  streamer_->credit(8);
  picture();
  later(1s);
  picture();
  later(1s);
  configure(R"({"codec":"jpeg","kbps":2000})");
  picture();
  later(1s);
  ASSERT_EQ(sink_.frames.size(), 3u);
  EXPECT_EQ(sink_.frames[1].header["k"], false);
  EXPECT_EQ(sink_.frames[2].header["c"], "jpeg");
  EXPECT_EQ(sink_.frames[2].header["k"], true);
  // The JPEG quality is printed with std::to_string, so the expected text is built the same way.
  EXPECT_EQ(sink_.frames[2].media, "JPEG q" + std::to_string(0.5));
  configure(R"({"codec":"h264"})");
  picture();
  later(1s);
  EXPECT_EQ(sink_.frames[3].header["k"], false);  // a codec change alone brings no key frame
  configure(R"({"height":600})");
  picture(0.5, 1280, 600);
  later(1s);
  EXPECT_EQ(sink_.frames[4].header["k"], true);
  EXPECT_EQ(sink_.frames[4].header["h"], 600);
  // One encoder for 1280x800 and one for height 600; switching to JPEG and back made none.
  EXPECT_EQ(encoders_made_, 2);  // a new size makes a new encoder
}

TEST_F(PacedStreamerTest, AppModeFollowsTheWindowAndItsTimerStopsInDisplayMode) {
  windows_.list = std::vector{window(10, 8, {0, 0, 900, 900}), window(11, 7, {100, 100, 50, 50}),
                              window(12, 7, {100, 100, 1000, 500})};
  configure(R"({"app":"app.shared","width":1280,"height":800})");
  ASSERT_EQ(capture_.starts.size(), 1u);
  // Of the two windows of pid 7, the streamer picks 12, and its frame becomes the capture source.
  EXPECT_EQ(capture_.starts[0].window, 12u);
  EXPECT_EQ(capture_.starts[0].source, (Rect{100, 100, 1000, 500}));
  EXPECT_FALSE(capture_.starts[0].cursor);
  EXPECT_TRUE(capture_.starts[0].keep_aspect);
  streamer_->credit(8);
  picture();
  ASSERT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0].header["win"], json::Json::array({100, 100, 1000, 500}));
  // 1000x500 letterboxed into 1280x800 scales by 1.28 to 1280x640, centred with (800 - 640) / 2 =
  // 80 above.
  EXPECT_EQ(sink_.frames[0].header["fit"], json::Json::array({0, 80, 1280, 640}));
  EXPECT_EQ(sink_.frames[0].header["secure"], false);

  // Moved within its display: the crop follows at the next tick, without a restart.
  (*windows_.list)[2].bounds = Rect{300, 200, 1000, 500};
  later(kFollowInterval);
  ASSERT_EQ(capture_.reconfigures.size(), 1u);
  EXPECT_EQ(capture_.reconfigures[0].source, (Rect{300, 200, 1000, 500}));
  EXPECT_EQ(capture_.starts.size(), 1u);
  // Moved to the second display: the capture restarts there, with a key frame.
  (*windows_.list)[2].bounds = Rect{2000, 100, 1000, 500};
  later(kFollowInterval);
  ASSERT_EQ(capture_.starts.size(), 2u);
  EXPECT_EQ(streamer_->display(), 2u);
  picture();
  later(1s);
  EXPECT_EQ(sink_.frames.back().header["k"], true);
  EXPECT_EQ(sink_.frames.back().header["d"], 2);
  // Gone: an error with gone at every tick.
  windows_.list->pop_back();
  later(kFollowInterval);
  later(kFollowInterval);
  ASSERT_EQ(sink_.errors.size(), 2u);
  EXPECT_EQ(sink_.errors[0], json::Json::parse(R"({"error":"The shared app’s window closed","gone":true})"));

  // Display mode: the follow timer stops, whatever happens to the windows.
  configure(R"({"app":""})");
  auto starts = capture_.starts.size(), reconfigures = capture_.reconfigures.size();
  windows_.list->push_back(window(12, 7, {10, 10, 700, 700}));
  for (int i = 0; i < 5; ++i) later(kFollowInterval);
  EXPECT_EQ(sink_.errors.size(), 2u);
  EXPECT_EQ(capture_.starts.size(), starts);
  EXPECT_EQ(capture_.reconfigures.size(), reconfigures);
}

TEST_F(PacedStreamerTest, FailuresAreReportedAndTheNextTryWorks) {
  configure(R"({"app":"app.shared"})");  // no window at all
  EXPECT_TRUE(capture_.starts.empty());
  configure(R"({"app":""})");
  ASSERT_EQ(capture_.starts.size(), 1u);
  capture_.allow = false;
  configure(R"({"width":640})");
  // A config refused for lack of permission leaves the running capture alone rather than stopping
  // it.
  EXPECT_EQ(capture_.stops, 0);  // the running capture goes on
  capture_.allow = true;
  capture_.start_error = "no shared memory";
  configure(R"({"width":800})");
  capture_.start_error.reset();
  // The failure arrives directly on the test thread, as the capture source would report it.
  capture_.callbacks.failed("the screen went away");
  encoder_fails_ = true;
  configure(R"({"width":960})");
  streamer_->credit(8);
  picture();
  encoder_fails_ = false;
  picture();
  later(1s);
  std::vector<std::string> texts;
  for (const auto& e : sink_.errors) texts.push_back(e["error"]);
  EXPECT_EQ(texts, (std::vector<std::string>{kNoWindow, kNoPermission, "no shared memory",
                                             std::string(kCaptureStopped) + "the screen went away", kEncoderFailed}));
  ASSERT_EQ(sink_.frames.size(), 1u);  // the encoder is tried again for the next frame
  EXPECT_EQ(sink_.frames[0].header["k"], true);  // the lost key frame is not owed, but the encoder's first is
}

TEST_F(PacedStreamerTest, OneFrameAtATimeIsWithTheEncoder) {
  configure("{}");
  streamer_->credit(8);
  capture_.callbacks.picture(std::make_shared<Nv12Image>(Nv12Image::sized(1280, 800)), 1);
  // Only the stream queue runs, so the first encode stays pending on the encoder queue.
  while (queue_.run_one()) {
  }
  clock_.advance(1s);
  capture_.callbacks.picture(std::make_shared<Nv12Image>(Nv12Image::sized(1280, 800)), 1);
  while (queue_.run_one()) {
  }
  // The encoder has not run: the second picture waits in the pacer with its credit unspent,
  // and the capture holds off until the encoder is free.
  EXPECT_TRUE(sink_.frames.empty());
  EXPECT_EQ(capture_.holds, std::vector<bool>{true});
  // Running the encoder queue finishes the first encode, releases the hold and sends the waiting
  // picture.
  settle();
  EXPECT_EQ(sink_.frames.size(), 2u);
  EXPECT_EQ(capture_.holds.front(), true);
  EXPECT_EQ(capture_.holds.back(), false);
}

TEST_F(PacedStreamerTest, TheCaptureIsToldWhenTheNextPictureIsWanted) {
  configure(R"({"fps": 10})");
  streamer_->credit(8);
  // Fast encodes: the next picture is wanted a frame interval after each encode starts.
  picture();
  auto first = clock_.now();
  ASSERT_EQ(capture_.wanted_at.size(), 1u);
  EXPECT_EQ(capture_.wanted_at[0], first + frame_interval(10));
  // Encodes that take longer than the interval, one of them far longer: a
  // picture is wanted once an encode as long as the median of the last few
  // would be over, neither the shortest nor the one stray encode.
  for (int took : {150, 900, 160, 170, 180, 190, 200, 210}) {
    streamer_->credit(1);
    clock_.advance(1s);
    capture_.callbacks.picture(std::make_shared<Nv12Image>(Nv12Image::sized(1280, 800)), 1);
    while (queue_.run_one()) {
    }
    clock_.advance(std::chrono::milliseconds(took));  // the encode takes this long
    settle();
  }
  ASSERT_EQ(sink_.frames.size(), 9u);
  streamer_->credit(1);
  clock_.advance(1s);
  picture();
  // Of the nine encodes, the last eight took 150, 900, 160, 170, 180, 190, 200 and 210 ms; sorted,
  // the upper middle of eight is 190 ms, so neither 150 nor 900 sets the time.
  EXPECT_EQ(capture_.wanted_at.back(), clock_.now() + 190ms);
}

TEST_F(PacedStreamerTest, StopEndsTheCaptureOnceAndNothingIsSentAfterIt) {
  configure("{}");
  streamer_->credit(8);
  picture();
  int stopped = 0;
  // The stop callback counts its calls, to show it runs exactly once.
  streamer_->stop([&] { ++stopped; });
  settle();
  EXPECT_EQ(capture_.stops, 1);
  EXPECT_EQ(stopped, 1);
  picture();
  // Neither a picture nor a key-frame request after the stop yields a frame.
  streamer_->keyframe();
  later(1s);
  EXPECT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(stopped, 1);
}

TEST_F(PacedStreamerTest, StopWithoutACaptureEndsOnlyAtTheDeadline) {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  // The deadline is measured in real time, so the test waits on a condition variable for up to 5 s
  // instead of advancing the fake clock.
  auto start = std::chrono::steady_clock::now();
  streamer_->stop([&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });
  settle();
  EXPECT_EQ(capture_.stops, 0);
  {
    std::unique_lock lock(mu);
    EXPECT_FALSE(stopped) << "nothing was capturing: the stop waits for its deadline";
    cv.wait_for(lock, 5s, [&] { return stopped; });
    EXPECT_TRUE(stopped);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, kStopDeadline);
}

TEST_F(PacedStreamerTest, StatisticsCoverTheTimeSinceTheLastOne) {
  // cpu_ reads as a running total: 0.3 over the first 2 s gives 15, and 0.1 more over the next 1 s
  // gives 10.
  cpu_ = 0.3;
  clock_.advance(2s);
  streamer_->stats();
  configure("{}");
  streamer_->credit(1);
  picture(0.75);
  cpu_ = 0.4;
  clock_.advance(1s);
  streamer_->stats();
  ASSERT_EQ(sink_.stats_sent.size(), 2u);
  EXPECT_EQ(sink_.stats_sent[0], json::Json::parse(R"({"cpu":15.0,"encodeMs":0.0,"dirty":0.0})"));
  EXPECT_EQ(sink_.stats_sent[1]["cpu"], 10.0);
  EXPECT_EQ(sink_.stats_sent[1]["dirty"], 0.75);
}

}  // namespace
}  // namespace pelorin::remote::stream
