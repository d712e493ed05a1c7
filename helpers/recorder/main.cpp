// app.pelorin.recorder: records the microphone and the computer's own sound
// into speech-cut 16 kHz WAV pieces with a status file (live mode), or cuts an
// audio file into the same pieces (--from).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "helpers/common/args.h"
#include "helpers/common/clock.h"
#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/common/serial_queue.h"
#include "helpers/common/sigterm_thread.h"
#include "platform/audio/pulse_context.h"
#include "helpers/recorder/chunker.h"
#include "helpers/recorder/file_mode.h"
#include "helpers/recorder/pulse_backends.h"
#include "helpers/recorder/recording.h"
#include "helpers/recorder/system_tap.h"
#include "helpers/recorder/wav_piece.h"

using namespace pelorin;
using namespace pelorin::recorder;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> args;

bool flag(std::string_view name) { return std::find(args.begin(), args.end(), name) != args.end(); }

std::optional<std::string> arg(std::string_view name) { return helpers::arg(args, name); }

std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text->c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

double uptime_seconds() {
  return std::chrono::duration<double>(helpers::real_clock().now().time_since_epoch()).count();
}

// The recording clock counts from start on a clock that a change of the wall
// clock cannot move, so piece names never go back in time.
std::int64_t boot_millis() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// No client library for the sound server: the system sound has no output to record.
class NoServerTap final : public TapBackend {
 public:
  std::optional<Route> current_route() override { return std::nullopt; }
  std::expected<StreamFormat, TapFailure> open(const Route&, TapCallbacks) override {
    return std::unexpected(TapFailure{TapFailure::open, 0});
  }
  void close() override {}
  bool is_open() override { return false; }
  std::optional<StreamFormat> capture_format() override { return std::nullopt; }
  std::optional<bool> capture_alive() override { return std::nullopt; }
  std::optional<OtherAudio> other_audio() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  // First of all: a SIGTERM during start-up waits until the recording can end
  // through its final pass (the SIGTERM thread starts once it exists). Every
  // thread started from here on inherits the blocked signal.
  helpers::block_sigterm();
  args = helpers::argv_strings(argc, argv);
  auto out = arg("--out");
  if (!out) {
    std::fputs("usage: --out <folder> [--from file.wav] [--no-mic] [--no-system] [--no-pieces] [--simulate-stale <s>]\n",
               stderr);
    return 2;
  }
  std::filesystem::path dir(*out);
  files::create_directories(dir, 0700);

  const std::int64_t t0 = boot_millis();
  auto ms_now = [t0] { return boot_millis() - t0; };
  auto uptime = [] { return uptime_seconds(); };
  PieceFolder folder(dir);
  PieceWriter* writer = flag("--no-pieces") ? nullptr : &folder;
  Chunker mic("mic", writer, ms_now, uptime);
  Chunker sys("sys", writer, ms_now, uptime);

  if (auto from = arg("--from")) {
    // File mode has no final pass: SIGTERM ends it at once, as it always did.
    helpers::unblock_sigterm();
    auto pieces = cut_file(*from, flag("--as-mic") ? mic : sys);
    if (!pieces) {
      std::fprintf(stderr, "%s\n", pieces.error().c_str());
      return 1;
    }
    helpers::finish_line({{"pieces", *pieces}});
  }

  helpers::SerialQueue main_queue("pelorin.main");
  helpers::SerialQueue control("pelorin.control");
  helpers::SerialQueue tap_queue("pelorin.tap.control");
  helpers::SerialQueue work("pelorin.tap.work");

  // Without a sound server yet, one that starts later is connected to.
  auto connected = audio::PulseContext::open("Pelorin recorder");
  std::unique_ptr<audio::PulseContext> pulse = connected ? std::move(*connected) : nullptr;
  Recording* recording_ptr = nullptr;
  PulseMic mic_backend(pulse.get(), [&main_queue, &recording_ptr] {
    main_queue.post([&recording_ptr] {
      if (recording_ptr) recording_ptr->input_changed();
    });
  });
  std::unique_ptr<TapBackend> tap_backend;
  if (pulse) {
    tap_backend = std::make_unique<PulseTap>(*pulse);
  } else {
    tap_backend = std::make_unique<NoServerTap>();
  }

  SystemTap tap({.backend = *tap_backend,
                 .control = tap_queue,
                 .work = work,
                 .sys = sys,
                 .uptime = uptime,
                 .ms_now = ms_now,
                 .mic_loud_at = [&mic] { return mic.last_loud(); },
                 .set_state = [&main_queue, &recording_ptr](const std::string& state) {
                   main_queue.post([&recording_ptr, state] { recording_ptr->set_system_state(state); });
                 },
                 .simulate_stale = decimal(arg("--simulate-stale"))});

  Recording recording({.out = dir,
                       .mic = mic,
                       .sys = sys,
                       .tap = tap,
                       .mic_backend = mic_backend,
                       .main = main_queue,
                       .control = control,
                       .tap_queue = tap_queue,
                       .ms_now = ms_now,
                       .exit = [] { helpers::exit_now(0); },
                       .pid = static_cast<int>(getpid()),
                       .no_mic = flag("--no-mic"),
                       .no_system = flag("--no-system")});
  recording_ptr = &recording;
  if (pulse) {
    pulse->watch([&main_queue, &recording](pa_subscription_event_type_t type, std::uint32_t index) {
      if (audio::PulseContext::is_reconnection(type, index))
        main_queue.post([&recording] { recording.sound_server_connected(); });
    });
  }
  // A SIGTERM that came during start-up is read now.
  helpers::start_sigterm_thread([&control, &recording] { control.post([&recording] { recording.finish(); }); });

  main_queue.post([&recording] { recording.start_recording(); });
  control.repeat(1s, 1s, [&recording] { recording.tick(); });
  // The process ends in the final pass (Recording::finish), never by returning.
  for (;;) pause();
}
