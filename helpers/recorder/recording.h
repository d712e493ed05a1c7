// Live recording: the microphone permission flow and capture, the system sound
// capture, the once-a-second tick, the status writes and the one final pass.
//
// Thread contract:
// - `main` (the main queue): start_recording, the permission answer, input
//   changes, and every assignment of the system state;
// - `control` ("pelorin.control"): SIGTERM, tick, finish and every status
//   write; other threads write the status through a synchronous hop there;
// - `tap_queue` ("pelorin.tap.control"): all system capture control work;
// - the microphone backend's thread: audio appended to the "mic" chunker.
// The three state strings sit behind `state_lock_`, read by status writes.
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

inline constexpr const char* kNoMic = "No microphone was found";
inline constexpr const char* kMicNoFormat = "The microphone gave no sound format";
inline constexpr const char* kMicNotStarted = "The microphone could not be started: ";
inline constexpr int kMaxHours = 6;

// The sound server side of the microphone.
class MicBackend {
 public:
  enum class Access { granted, undetermined, denied };
  virtual ~MicBackend() = default;
  virtual Access authorization() = 0;
  // Asks the user; calls `answer` once, on any thread.
  virtual void ask(std::function<void(bool granted)> answer) = 0;
  virtual bool has_input() = 0;
  // The default input's format (32-bit float frames are delivered); none when unreadable.
  virtual std::optional<StreamFormat> input_format() = 0;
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
    MicBackend& mic_backend;
    helpers::TaskQueue& main;
    helpers::TaskQueue& control;
    helpers::TaskQueue& tap_queue;
    std::function<std::int64_t()> ms_now;
    std::function<void()> exit;  // ends the process (the real one never returns)
    int pid = 0;
    bool no_mic = false;
    bool no_system = false;
  };
  explicit Recording(Deps deps);

  void start_recording();  // on main
  void mic_answered(const std::string& answer);  // on main
  void input_changed();    // on main: the default input changed or its capture failed
  // On main: a sound server accepted the connection (one started after the
  // recording, or one restarted). A system capture that has never been on,
  // as none can be without a server, starts now; one that has been on
  // reopens by itself.
  void sound_server_connected();
  void set_system_state(const std::string& state);  // on main
  void tick();            // on control
  void finish();          // on control
  void write_status(bool done);  // on control
  void write_status_now();        // from any thread: a synchronous hop to control

  std::string mic_state();
  std::string mic_access();
  std::string system_state();

 private:
  void open_mic();
  void start_mic();
  void start_system(bool unless_on_before);
  void set_mic(std::string access, std::string state);

  Deps d_;
  std::mutex state_lock_;
  std::string mic_state_ = "off";
  std::string mic_access_ = "off";
  std::string sys_state_ = "off";
  std::atomic<bool> finishing_{false};
  bool started_ = false;  // on main: the recording start has run
};

}  // namespace pelorin::recorder
