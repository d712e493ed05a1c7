// Which programs take sound from a microphone, watched by polling: one JSON
// line whenever the set changes, until the parent process changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/common/clock.h"

namespace pelorin::micwatch {

// One recording stream of a client program, as the sound server lists it.
struct RecordingStream {
  std::string app_id;           // the identifier the program gave itself, "" when it gave none
  std::optional<int> pid;      // its process, when known
  bool corked = false;         // paused: no sound flows
  bool from_monitor = false;    // records what an output plays, not a microphone
};

struct MicUser {
  std::string bundle;
  int pid = 0;
  bool operator==(const MicUser&) const = default;
};

// The identifier of the program of a process ("" when it has none).
using BundleOf = std::function<std::string(int pid)>;

// The programs using a microphone: uncorked streams on microphone sources,
// one entry per process (and identifier), sorted by identifier, then process
// id. A stream's identifier is its process's (`bundle_of`); the one the
// program gave the sound server counts only when its process is unknown.
std::vector<MicUser> using_mic(const std::vector<RecordingStream>& streams, const BundleOf& bundle_of);

// {"apps":[{"bundle":...,"pid":...},...]}
std::string mic_line(const std::vector<MicUser>& users);

inline constexpr std::string_view kUnsupportedLine = R"({"unsupported":true})";

class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  // The current recording streams; none when they cannot be read (a sound
  // server that refused the connection, a failed query): not the same as none
  // recording. With no sound server running, nobody records: the empty list.
  virtual std::optional<std::vector<RecordingStream>> recording_streams() = 0;
};

struct MicWatchHost {
  pid_t parent;  // the parent process id taken first thing at start
  std::function<pid_t()> parent_pid;
  // Writes one line (with its newline); false when the reader has gone.
  std::function<bool(const std::string& line)> write_line;
  BundleOf bundle_of;
};

inline constexpr std::chrono::seconds kPollInterval{2};

// Polls every kPollInterval while the parent process id is still `parent`;
// prints the line whenever it differs from the last one printed (the first
// poll always prints). A poll that cannot read the streams prints nothing.
// Returns when the parent changes or the reader of the output has gone.
void watch_mic(RecordingSource& source, helpers::Clock& clock, const MicWatchHost& host);

}  // namespace pelorin::micwatch
