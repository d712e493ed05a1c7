#include "helpers/recorder/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "helpers/recorder/tap_doubles.h"
#include "helpers/recorder/wav_piece.h"

using namespace pelorin::recorder;
using namespace pelorin::recorder::testing;
using pelorin::json::Json;

namespace {

struct FakeMic final : MicBackend {
  Access access = Access::granted;
  bool input = true;
  std::optional<StreamFormat> format = StreamFormat{48000, 1, kLinearPcm, 32, true};
  std::optional<std::string> start_error;
  std::function<void(bool)> pending_answer;
  std::function<void(const float*, std::size_t)> audio;
  int starts = 0;

  Access authorization() override { return access; }
  void ask(std::function<void(bool)> answer) override { pending_answer = std::move(answer); }
  bool has_input() override { return input; }
  std::optional<StreamFormat> input_format() override { return format; }
  std::expected<void, std::string> start(const StreamFormat&, std::function<void(const float*, std::size_t)> a) override {
    ++starts;
    if (start_error) return std::unexpected(*start_error);
    audio = std::move(a);
    return {};
  }
};

struct Rig {
  double now = 0;
  std::filesystem::path dir;
  PieceFolder folder{""};
  FakeMic mic_backend;
  FakeTapBackend tap_backend;
  ManualQueue main{now}, control{now}, tap_queue{now}, work{now};
  std::unique_ptr<Chunker> mic, sys;
  std::unique_ptr<SystemTap> tap;
  std::unique_ptr<Recording> recording;
  int exits = 0;

  explicit Rig(bool no_mic = false, bool no_system = false) {
    char tmpl[] = "/tmp/pelorin-recording-XXXXXX";
    dir = mkdtemp(tmpl);
    folder = PieceFolder(dir);
    auto ms_now = [this] { return static_cast<std::int64_t>(now * 1000); };
    auto uptime = [this] { return now; };
    mic = std::make_unique<Chunker>("mic", &folder, ms_now, uptime);
    sys = std::make_unique<Chunker>("sys", &folder, ms_now, uptime);
    tap = std::make_unique<SystemTap>(SystemTap::Deps{.backend = tap_backend, .control = tap_queue, .work = work,
                                                      .sys = *sys, .uptime = uptime, .ms_now = ms_now,
                                                      .mic_loud_at = [this] { return mic->last_loud(); },
                                                      .set_state = [this](const std::string& s) {
                                                        main.post([this, s] { recording->set_system_state(s); });
                                                      },
                                                      .simulate_stale = std::nullopt});
    recording = std::make_unique<Recording>(Recording::Deps{.out = dir, .mic = *mic, .sys = *sys, .tap = *tap,
                                                            .mic_backend = mic_backend, .main = main,
                                                            .control = control, .tap_queue = tap_queue,
                                                            .ms_now = ms_now, .exit = [this] { ++exits; },
                                                            .pid = 4242, .no_mic = no_mic, .no_system = no_system});
  }
  ~Rig() { std::filesystem::remove_all(dir); }

  void run_queues() {
    for (int i = 0; i < 5; ++i) {
      main.run_due();
      tap_queue.run_due();
      work.run_due();
      control.run_due();
    }
  }
  void start() {
    recording->start_recording();
    run_queues();
  }
  Json status() {
    auto text = pelorin::files::read_all(dir / "status.json");
    if (!text) return nullptr;
    return Json::parse(*text);
  }
  // One second of loud or silent microphone audio in 0.1 s buffers, ticking at its end.
  void second(bool loud) {
    std::vector<float> frames(4800, loud ? 0.3f : 0.0f);
    for (int i = 0; i < 10; ++i) {
      now += 0.1;
      if (mic_backend.audio) mic_backend.audio(frames.data(), frames.size());
    }
    recording->tick();
    run_queues();
  }
};

}  // namespace

TEST(Recording, MicrophoneStatesFollowThePermissionFlow) {
  struct Case {
    const char* name;
    bool no_mic;
    MicBackend::Access access;
    bool input;
    std::optional<StreamFormat> format;
    std::optional<std::string> start_error;
    const char* mic_access;
    std::string mic;
  } cases[] = {
      {"--no-mic", true, MicBackend::Access::granted, true, StreamFormat{48000, 1}, {}, "off", "off"},
      {"denied", false, MicBackend::Access::denied, true, StreamFormat{48000, 1}, {}, "denied", "denied"},
      {"no input", false, MicBackend::Access::granted, false, StreamFormat{48000, 1}, {}, "granted", kNoMic},
      {"no channels", false, MicBackend::Access::granted, true, StreamFormat{48000, 0}, {}, "granted", kMicNoFormat},
      {"no format", false, MicBackend::Access::granted, true, std::nullopt, {}, "granted", kMicNoFormat},
      {"start fails", false, MicBackend::Access::granted, true, StreamFormat{48000, 1}, "Connection refused",
       "granted", "The microphone could not be started: Connection refused"},
      {"capturing", false, MicBackend::Access::granted, true, StreamFormat{48000, 1}, {}, "granted", "on"},
  };
  for (const auto& c : cases) {
    Rig rig(c.no_mic, true);
    rig.mic_backend.access = c.access;
    rig.mic_backend.input = c.input;
    rig.mic_backend.format = c.format;
    rig.mic_backend.start_error = c.start_error;
    rig.start();
    Json status = rig.status();
    EXPECT_EQ(status["micAccess"], c.mic_access) << c.name;
    EXPECT_EQ(status["mic"], c.mic) << c.name;
  }
}

TEST(Recording, AnOpenQuestionShowsWaitingUntilAnswered) {
  Rig rig(false, true);
  rig.mic_backend.access = MicBackend::Access::undetermined;
  rig.start();
  EXPECT_EQ(rig.status()["mic"], "waiting");
  EXPECT_EQ(rig.status()["micAccess"], "asking");
  ASSERT_TRUE(rig.mic_backend.pending_answer);
  rig.mic_backend.pending_answer(true);
  rig.run_queues();
  EXPECT_EQ(rig.status()["mic"], "on");
  EXPECT_EQ(rig.status()["micAccess"], "granted");
}

TEST(Recording, StatusCarriesStatesLevelsAndTheTapReport) {
  Rig rig(true, true);
  rig.start();
  rig.now = 1.5;
  rig.second(false);
  Json status = rig.status();
  EXPECT_EQ(status, (Json{{"pid", 4242},
                          {"ms", 2500},
                          {"done", false},
                          {"mic", "off"},
                          {"micAccess", "off"},
                          {"system", "off"},
                          {"micLevel", 0.0},
                          {"systemLevel", 0.0},
                          {"micHeard", false},
                          {"systemHeard", false},
                          {"pieces", 0},
                          {"systemReopens", 0},
                          {"systemOverloads", 0},
                          {"systemEvents", Json::array()}}));
  struct stat st{};
  ASSERT_EQ(stat((rig.dir / "status.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / ".status.part"));
}

TEST(Recording, AFailedStatusWriteLeavesNoTemporaryFile) {
  Rig rig(true, true);
  // A folder in the way of status.json: the replacement fails every time.
  std::filesystem::create_directories(rig.dir / "status.json" / "x");
  rig.start();
  rig.second(false);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / ".status.part"));
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "status.json" / "x"));
}

TEST(Recording, SystemSoundStateFollowsTheTap) {
  Rig ok;
  ok.start();
  EXPECT_EQ(ok.status()["system"], "waiting");  // the first write comes before the capture's answer
  ok.second(false);
  EXPECT_EQ(ok.status()["system"], "on");
  Rig failing;
  failing.tap_backend.fail_open = TapFailure{TapFailure::start, 12};
  failing.start();
  failing.second(false);
  EXPECT_EQ(failing.status()["system"], "The computer\u2019s sound could not be started (error 12)");
}

TEST(Recording, EachEndingWritesOneFinalStatusWithTheLastPieces) {
  struct Case {
    const char* name;
    void (*end)(Rig&);
    bool status_written;
  } cases[] = {
      {"stop file", [](Rig& r) { std::ofstream(r.dir / "stop") << ""; }, true},
      {"six hours", [](Rig& r) { r.now = 6 * 3600 + 0.5; }, true},
      {"folder removed", [](Rig& r) { std::filesystem::remove_all(r.dir); }, false},
  };
  for (const auto& c : cases) {
    Rig rig(false, true);
    rig.start();
    for (int i = 0; i < 3; ++i) rig.second(true);
    EXPECT_EQ(rig.exits, 0) << c.name;
    c.end(rig);
    rig.recording->tick();
    rig.run_queues();
    EXPECT_EQ(rig.exits, 1) << c.name;
    if (c.status_written) {
      Json status = rig.status();
      EXPECT_EQ(status["done"], true) << c.name;
      EXPECT_EQ(status["pieces"], 1) << c.name;  // the pending speech became the last piece
    }
    // A second SIGTERM or a later tick finds the final pass under way.
    if (c.status_written) std::filesystem::remove(rig.dir / "status.json");
    rig.recording->finish();
    rig.recording->tick();
    rig.run_queues();
    EXPECT_EQ(rig.exits, 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "status.json")) << c.name;
  }
}

TEST(Recording, AChangedInputReopensOnlyARunningMicrophone) {
  Rig rig(false, true);
  rig.start();
  EXPECT_EQ(rig.mic_backend.starts, 1);
  rig.recording->input_changed();
  EXPECT_EQ(rig.mic_backend.starts, 2);
  Rig denied(false, true);
  denied.mic_backend.access = MicBackend::Access::denied;
  denied.start();
  denied.recording->input_changed();
  EXPECT_EQ(denied.mic_backend.starts, 0);
}

TEST(Recording, ASystemCaptureThatNeverStartedStartsWhenASoundServerConnects) {
  Rig rig(true, false);
  // No server yet: no output is found.
  rig.tap_backend.route = std::nullopt;
  rig.start();
  rig.second(false);
  EXPECT_EQ(rig.status()["system"], kNoOutput);
  rig.tap_backend.route = FakeTapBackend().route;
  rig.recording->sound_server_connected();
  rig.run_queues();
  rig.second(false);
  EXPECT_EQ(rig.status()["system"], "on");
  EXPECT_EQ(rig.tap_backend.opens, 1);
  // A capture that has been on reopens by itself, not on the server's return.
  rig.recording->sound_server_connected();
  rig.run_queues();
  EXPECT_EQ(rig.tap_backend.opens, 1);
  EXPECT_EQ(rig.status()["systemReopens"], 0);
}

TEST(Recording, ASoundServerThatConnectsBeforeTheStartLeavesTheStartToIt) {
  Rig rig(true, false);
  rig.recording->sound_server_connected();
  rig.start();
  rig.second(false);
  EXPECT_EQ(rig.status()["system"], "on");
  EXPECT_EQ(rig.tap_backend.opens, 1);
}
