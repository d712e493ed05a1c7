/*
 * Reads sound-server objects through a PulseContext: the server defaults, a sink or source by
 * name, and the client streams that feed sinks or read sources. Each query takes the context's
 * Lock and starts an asynchronous introspection request. The request's callback fills an Answer on
 * the loop thread, and the query blocks in await until the request ends. Any failed request or
 * error end gives nullopt, so an empty list and a failure stay distinct.
 */
#include "helpers/platform/audio/audio_objects.h"

#include <charconv>

namespace pelorin::audio {
namespace {

// Copies every property whose value reads as text; entries without a text value are skipped.
Properties toMap(const pa_proplist* list) {
  Properties out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
  }
  return out;
}

std::string propertyOr(const Properties& props, const char* key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// The whole property must be a number: "4210" gives 4210, while "", "42x" or a missing property
// give nullopt.
std::optional<int> processIdOf(const Properties& props) {
  std::string text = propertyOr(props, PA_PROP_APPLICATION_PROCESS_ID);
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// One query's answer, filled on the loop thread.
template <typename T>
struct Answer {
  // Lets the static callback reach signal(), since the callback receives only the data pointer.
  PulseContext* pulse;
  T value{};
  // Set when the server ends the answer with an error (eol < 0).
  bool failed = false;
};

template <typename Info>
Device deviceOf(const Info* info) {
  Device d;
  d.index = info->index;
  // Absent strings become empty rather than null.
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : "";
  d.spec = info->sample_spec;
  if (info->active_port && info->active_port->name) d.activePort = info->active_port->name;
  d.properties = toMap(info->proplist);
  return d;
}

template <typename Info>
ClientStream streamOf(const Info* info, std::uint32_t device) {
  ClientStream s;
  s.index = info->index;
  s.device = device;
  s.client = info->client;
  s.corked = info->corked != 0;
  s.properties = toMap(info->proplist);
  s.processId = processIdOf(s.properties);
  s.applicationName = propertyOr(s.properties, PA_PROP_APPLICATION_NAME);
  s.processBinary = propertyOr(s.properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  return s;
}

}  // namespace

std::optional<ServerDefaults> serverDefaults(PulseContext& pulse) {
  PulseContext::Lock lock(pulse);
  Answer<std::optional<ServerDefaults>> answer{&pulse};
  auto cb = [](pa_context*, const pa_server_info* info, void* data) {
    auto* a = static_cast<Answer<std::optional<ServerDefaults>>*>(data);
    // With a null info the value stays nullopt, and so does the result, even though the request
    // itself completed.
    if (info)
      a->value = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                info->default_source_name ? info->default_source_name : ""};
    a->pulse->signal();
  };
  if (!pulse.await(pa_context_get_server_info(pulse.context(), cb, &answer))) return std::nullopt;
  return answer.value;
}

std::optional<Device> sinkByName(PulseContext& pulse, const std::string& name) {
  PulseContext::Lock lock(pulse);
  Answer<std::optional<Device>> answer{&pulse};
  // Called once per match with eol 0, then once more at the end with eol 1, or with a negative eol
  // on error. Only that last call signals, so await cannot return before the answer is complete.
  auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* a = static_cast<Answer<std::optional<Device>>*>(data);
    if (eol < 0) a->failed = true;
    if (info && eol == 0) {
      a->value = deviceOf(info);
      if (info->monitor_source_name) a->value->monitorSource = info->monitor_source_name;
      a->value->running = info->state == PA_SINK_RUNNING;
    }
    if (eol != 0) a->pulse->signal();
  };
  // An error end returns nullopt even when the operation itself reached done.
  if (!pulse.await(pa_context_get_sink_info_by_name(pulse.context(), name.c_str(), cb, &answer)) || answer.failed)
    return std::nullopt;
  return answer.value;
}

std::optional<Device> sourceByName(PulseContext& pulse, const std::string& name) {
  PulseContext::Lock lock(pulse);
  Answer<std::optional<Device>> answer{&pulse};
  auto cb = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* a = static_cast<Answer<std::optional<Device>>*>(data);
    if (eol < 0) a->failed = true;
    if (info && eol == 0) {
      a->value = deviceOf(info);
      a->value->running = info->state == PA_SOURCE_RUNNING;
    }
    if (eol != 0) a->pulse->signal();
  };
  if (!pulse.await(pa_context_get_source_info_by_name(pulse.context(), name.c_str(), cb, &answer)) || answer.failed)
    return std::nullopt;
  return answer.value;
}

std::optional<std::vector<ClientStream>> sinkInputs(PulseContext& pulse) {
  PulseContext::Lock lock(pulse);
  Answer<std::vector<ClientStream>> answer{&pulse};
  auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* a = static_cast<Answer<std::vector<ClientStream>>*>(data);
    if (eol < 0) a->failed = true;
    // Each stream is appended as it arrives; a server with no streams gives an empty vector, not
    // nullopt.
    if (info && eol == 0) a->value.push_back(streamOf(info, info->sink));
    if (eol != 0) a->pulse->signal();
  };
  if (!pulse.await(pa_context_get_sink_input_info_list(pulse.context(), cb, &answer)) || answer.failed)
    return std::nullopt;
  return answer.value;
}

std::optional<std::vector<ClientStream>> sourceOutputs(PulseContext& pulse) {
  PulseContext::Lock lock(pulse);
  Answer<std::vector<ClientStream>> answer{&pulse};
  auto cb = [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* a = static_cast<Answer<std::vector<ClientStream>>*>(data);
    if (eol < 0) a->failed = true;
    if (info && eol == 0) a->value.push_back(streamOf(info, info->source));
    if (eol != 0) a->pulse->signal();
  };
  if (!pulse.await(pa_context_get_source_output_info_list(pulse.context(), cb, &answer)) || answer.failed)
    return std::nullopt;
  return answer.value;
}

}  // namespace pelorin::audio
