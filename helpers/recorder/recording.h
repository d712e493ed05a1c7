// Live recording: the microphone permission flow and capture, the system sound
// capture, the once-a-second tick, the status writes and the one final pass.
//
// Thread contract:
// - `main` (the main queue): startRecording, the permission answer, input
//   changes, and every assignment of the system state;
// - `control` ("pelorin.control"): SIGTERM, tick, finish and every status
//   write; other threads write the status through a synchronous hop there;
// - `tapQueue` ("pelorin.tap.control"): all system capture control work;
// - the microphone backend's thread: audio appended to the "mic" chunker.
// The three state strings sit behind `stateLock_`, read by status writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helpers/common/serial_queue.h"
#include "helpers/recorder/chunker.h"
#include "helpers/recorder/converter.h"
#include "helpers/recorder/route.h"
#include "helpers/recorder/system_tap.h"

namespace pelorin::recorder {

inline constexpr const char* NO_MIC = "No microphone was found";
inline constexpr const char* MIC_NO_FORMAT = "The microphone gave no sound format";
inline constexpr const char* MIC_NOT_STARTED = "The microphone could not be started: ";
inline constexpr int MAX_HOURS = 6;

// The sound server side of the microphone.
class MicBackend {
 public:
  enum class Access { granted, undetermined, denied };
  virtual ~MicBackend() = default;
  virtual Access authorization() = 0;
  // Asks the user; calls `answer` once, on any thread.
  virtual void ask(std::function<void(bool granted)> answer) = 0;
  virtual bool hasInput() = 0;
  // The default input's format (32-bit float frames are delivered); none when unreadable.
  virtual std::optional<StreamFormat> inputFormat() = 0;
  // Closes any open capture (no callback of it runs afterwards), then captures
  // the default input in `format`; audio arrives on the backend's thread.
  // The error is the server's description.
  virtual std::expected<void, std::string> start(const StreamFormat& format,
                                                 std::function<void(const float*, std::size_t)> audio) = 0;
};

class Recording {
 public:
  struct Deps {
    std::filesystem::path out;
    Chunker& mic;
    Chunker& sys;
    SystemTap& tap;
    MicBackend& micBackend;
    helpers::TaskQueue& main;
    helpers::TaskQueue& control;
    helpers::TaskQueue& tapQueue;
    std::function<std::int64_t()> msNow;
    std::function<void()> exit;  // ends the process (the real one never returns)
    int pid = 0;
    bool noMic = false;
    bool noSystem = false;
  };
  explicit Recording(Deps deps);

  void startRecording();  // on main
  void micAnswered(const std::string& answer);  // on main
  void inputChanged();    // on main: the default input changed or its capture failed
  void setSystemState(const std::string& state);  // on main
  void tick();            // on control
  void finish();          // on control
  void writeStatus(bool done);  // on control
  void writeStatusNow();        // from any thread: a synchronous hop to control

  std::string micState();
  std::string micAccess();
  std::string systemState();

 private:
  void openMic();
  void startMic();
  void startSystem();
  void setMic(std::string access, std::string state);

  Deps d_;
  std::mutex stateLock_;
  std::string micState_ = "off";
  std::string micAccess_ = "off";
  std::string sysState_ = "off";
  std::atomic<bool> finishing_{false};
};

}  // namespace pelorin::recorder
