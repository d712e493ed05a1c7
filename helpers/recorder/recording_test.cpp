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
  std::optional<StreamFormat> format = StreamFormat{48000, 1, LINEAR_PCM, 32, true};
  std::optional<std::string> startError;
  std::function<void(bool)> pendingAnswer;
  std::function<void(const float*, std::size_t)> audio;
  int starts = 0;

  Access authorization() override { return access; }
  void ask(std::function<void(bool)> answer) override { pendingAnswer = std::move(answer); }
  bool hasInput() override { return input; }
  std::optional<StreamFormat> inputFormat() override { return format; }
  std::expected<void, std::string> start(const StreamFormat&, std::function<void(const float*, std::size_t)> a) override {
    ++starts;
    if (startError) return std::unexpected(*startError);
    audio = std::move(a);
    return {};
  }
};

struct Rig {
  double now = 0;
  std::filesystem::path dir;
  PieceFolder folder{""};
  FakeMic micBackend;
  FakeTapBackend tapBackend;
  ManualQueue main{now}, control{now}, tapQueue{now}, work{now};
  std::unique_ptr<Chunker> mic, sys;
  std::unique_ptr<SystemTap> tap;
  std::unique_ptr<Recording> recording;
  int exits = 0;

  explicit Rig(bool noMic = false, bool noSystem = false) {
    char tmpl[] = "/tmp/pelorin-recording-XXXXXX";
    dir = mkdtemp(tmpl);
    folder = PieceFolder(dir);
    auto msNow = [this] { return static_cast<std::int64_t>(now * 1000); };
    auto uptime = [this] { return now; };
    mic = std::make_unique<Chunker>("mic", &folder, msNow, uptime);
    sys = std::make_unique<Chunker>("sys", &folder, msNow, uptime);
    tap = std::make_unique<SystemTap>(SystemTap::Deps{.backend = tapBackend, .control = tapQueue, .work = work,
                                                      .sys = *sys, .uptime = uptime, .msNow = msNow,
                                                      .micLoudAt = [this] { return mic->lastLoud(); },
                                                      .setState = [this](const std::string& s) {
                                                        main.post([this, s] { recording->setSystemState(s); });
                                                      },
                                                      .simulateStale = std::nullopt});
    recording = std::make_unique<Recording>(Recording::Deps{.out = dir, .mic = *mic, .sys = *sys, .tap = *tap,
                                                            .micBackend = micBackend, .main = main,
                                                            .control = control, .tapQueue = tapQueue,
                                                            .msNow = msNow, .exit = [this] { ++exits; },
                                                            .pid = 4242, .noMic = noMic, .noSystem = noSystem});
  }
  ~Rig() { std::filesystem::remove_all(dir); }

  void runQueues() {
    for (int i = 0; i < 5; ++i) {
      main.runDue();
      tapQueue.runDue();
      work.runDue();
      control.runDue();
    }
  }
  void start() {
    recording->startRecording();
    runQueues();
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
      if (micBackend.audio) micBackend.audio(frames.data(), frames.size());
    }
    recording->tick();
    runQueues();
  }
};

}  // namespace

TEST(Recording, MicrophoneStatesFollowThePermissionFlow) {
  struct Case {
    const char* name;
    bool noMic;
    MicBackend::Access access;
    bool input;
    std::optional<StreamFormat> format;
    std::optional<std::string> startError;
    const char* micAccess;
    std::string mic;
  } cases[] = {
      {"--no-mic", true, MicBackend::Access::granted, true, StreamFormat{48000, 1}, {}, "off", "off"},
      {"denied", false, MicBackend::Access::denied, true, StreamFormat{48000, 1}, {}, "denied", "denied"},
      {"no input", false, MicBackend::Access::granted, false, StreamFormat{48000, 1}, {}, "granted", NO_MIC},
      {"no channels", false, MicBackend::Access::granted, true, StreamFormat{48000, 0}, {}, "granted", MIC_NO_FORMAT},
      {"no format", false, MicBackend::Access::granted, true, std::nullopt, {}, "granted", MIC_NO_FORMAT},
      {"start fails", false, MicBackend::Access::granted, true, StreamFormat{48000, 1}, "Connection refused",
       "granted", "The microphone could not be started: Connection refused"},
      {"capturing", false, MicBackend::Access::granted, true, StreamFormat{48000, 1}, {}, "granted", "on"},
  };
  for (const auto& c : cases) {
    Rig rig(c.noMic, true);
    rig.micBackend.access = c.access;
    rig.micBackend.input = c.input;
    rig.micBackend.format = c.format;
    rig.micBackend.startError = c.startError;
    rig.start();
    Json status = rig.status();
    EXPECT_EQ(status["micAccess"], c.micAccess) << c.name;
    EXPECT_EQ(status["mic"], c.mic) << c.name;
  }
}

TEST(Recording, AnOpenQuestionShowsWaitingUntilAnswered) {
  Rig rig(false, true);
  rig.micBackend.access = MicBackend::Access::undetermined;
  rig.start();
  EXPECT_EQ(rig.status()["mic"], "waiting");
  EXPECT_EQ(rig.status()["micAccess"], "asking");
  ASSERT_TRUE(rig.micBackend.pendingAnswer);
  rig.micBackend.pendingAnswer(true);
  rig.runQueues();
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
  failing.tapBackend.failOpen = TapFailure{TapFailure::start, 12};
  failing.start();
  failing.second(false);
  EXPECT_EQ(failing.status()["system"], "The computer\u2019s sound could not be started (error 12)");
}

TEST(Recording, EachEndingWritesOneFinalStatusWithTheLastPieces) {
  struct Case {
    const char* name;
    void (*end)(Rig&);
    bool statusWritten;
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
    rig.runQueues();
    EXPECT_EQ(rig.exits, 1) << c.name;
    if (c.statusWritten) {
      Json status = rig.status();
      EXPECT_EQ(status["done"], true) << c.name;
      EXPECT_EQ(status["pieces"], 1) << c.name;  // the pending speech became the last piece
    }
    // A second SIGTERM or a later tick finds the final pass under way.
    if (c.statusWritten) std::filesystem::remove(rig.dir / "status.json");
    rig.recording->finish();
    rig.recording->tick();
    rig.runQueues();
    EXPECT_EQ(rig.exits, 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "status.json")) << c.name;
  }
}

TEST(Recording, AChangedInputReopensOnlyARunningMicrophone) {
  Rig rig(false, true);
  rig.start();
  EXPECT_EQ(rig.micBackend.starts, 1);
  rig.recording->inputChanged();
  EXPECT_EQ(rig.micBackend.starts, 2);
  Rig denied(false, true);
  denied.micBackend.access = MicBackend::Access::denied;
  denied.start();
  denied.recording->inputChanged();
  EXPECT_EQ(denied.micBackend.starts, 0);
}
