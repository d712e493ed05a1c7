// Queries of the sound server's objects: its defaults, sinks (outputs),
// sources (inputs), and the streams of client programs: sink inputs (playing)
// and source outputs (recording), each with its properties.
//
// Every function takes the context's lock itself and waits for the answer; it
// must not be called on the context's loop thread. None (or an empty list)
// stands for a failed query.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/pulse_context.h"

namespace pelorin::audio {

using Properties = std::map<std::string, std::string>;

struct ServerDefaults {
  std::string sink;    // name of the default sink, "" when none
  std::string source;  // name of the default source, "" when none
};

struct Device {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  std::string active_port;     // "" when the device has no ports
  std::string monitor_source;  // sinks: the source that carries what the sink plays
  std::uint32_t monitor_of = PA_INVALID_INDEX;  // sources: the sink whose sound it carries (a monitor)
  bool running = false;       // being played to / recorded from now
  Properties properties;
};

// A client's stream: a sink input (it plays) or a source output (it records).
struct ClientStream {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t device = PA_INVALID_INDEX;  // the sink or source it is attached to
  std::uint32_t client = PA_INVALID_INDEX;
  std::optional<int> process_id;             // from "application.process.id"
  std::string application_name;              // "application.name"
  std::string process_binary;                // "application.process.binary"
  bool corked = false;                      // paused: no audio flows
  Properties properties;
};

std::optional<ServerDefaults> server_defaults(PulseContext& pulse);
std::optional<Device> sink_by_name(PulseContext& pulse, const std::string& name);
std::optional<Device> source_by_name(PulseContext& pulse, const std::string& name);
std::optional<std::vector<ClientStream>> sink_inputs(PulseContext& pulse);
std::optional<std::vector<ClientStream>> source_outputs(PulseContext& pulse);
std::optional<std::vector<Device>> sources(PulseContext& pulse);

}  // namespace pelorin::audio
