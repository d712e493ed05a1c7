#include "platform/audio/audio_objects.h"

#include <charconv>

namespace pelorin::audio {
namespace {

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

std::optional<int> processIdOf(const Properties& props) {
  std::string text = propertyOr(props, PA_PROP_APPLICATION_PROCESS_ID);
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

template <typename Info>
Device deviceOf(const Info* info) {
  Device d;
  d.index = info->index;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : "";
  d.spec = info->sample_spec;
  if (info->active_port && info->active_port->name) d.activePort = info->active_port->name;
  d.properties = toMap(info->proplist);
  return d;
}

Device sourceOf(const pa_source_info* info) {
  Device d = deviceOf(info);
  d.running = info->state == PA_SOURCE_RUNNING;
  d.monitorOf = info->monitor_of_sink;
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
  struct State {
    PulseContext* pulse;
    std::optional<ServerDefaults> value;
  } state{&pulse, std::nullopt};
  auto cb = [](pa_context*, const pa_server_info* info, void* data) {
    auto* st = static_cast<State*>(data);
    if (info)
      st->value = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                 info->default_source_name ? info->default_source_name : ""};
    st->pulse->signal();
  };
  PulseContext::Lock lock(pulse);
  if (!pulse.await(pa_context_get_server_info(pulse.context(), cb, &state))) return std::nullopt;
  return state.value;
}

// Runs one list (or by-name) query whose callback gets (context, info, eol,
// data): `take` turns each info into the answer. None when the query fails.
template <typename Info, typename T, typename Start, typename Take>
std::optional<T> query(PulseContext& pulse, Start start, Take take) {
  struct State {
    PulseContext* pulse;
    Take take;
    T value{};
    bool failed = false;
  } state{&pulse, take};
  auto cb = [](pa_context*, const Info* info, int eol, void* data) {
    auto* st = static_cast<State*>(data);
    if (eol < 0) st->failed = true;
    if (info && eol == 0) st->take(st->value, info);
    if (eol != 0) st->pulse->signal();
  };
  PulseContext::Lock lock(pulse);
  if (!pulse.await(start(pulse.context(), +cb, &state)) || state.failed) return std::nullopt;
  return std::move(state.value);
}

std::optional<Device> sinkByName(PulseContext& pulse, const std::string& name) {
  auto found = query<pa_sink_info, std::optional<Device>>(
      pulse,
      [&](pa_context* c, pa_sink_info_cb_t cb, void* d) { return pa_context_get_sink_info_by_name(c, name.c_str(), cb, d); },
      [](std::optional<Device>& out, const pa_sink_info* info) {
        out = deviceOf(info);
        if (info->monitor_source_name) out->monitorSource = info->monitor_source_name;
        out->running = info->state == PA_SINK_RUNNING;
      });
  return found ? *found : std::nullopt;
}

std::optional<Device> sourceByName(PulseContext& pulse, const std::string& name) {
  auto found = query<pa_source_info, std::optional<Device>>(
      pulse,
      [&](pa_context* c, pa_source_info_cb_t cb, void* d) {
        return pa_context_get_source_info_by_name(c, name.c_str(), cb, d);
      },
      [](std::optional<Device>& out, const pa_source_info* info) { out = sourceOf(info); });
  return found ? *found : std::nullopt;
}

std::optional<std::vector<Device>> sources(PulseContext& pulse) {
  return query<pa_source_info, std::vector<Device>>(
      pulse, pa_context_get_source_info_list,
      [](std::vector<Device>& out, const pa_source_info* info) { out.push_back(sourceOf(info)); });
}

std::optional<std::vector<ClientStream>> sinkInputs(PulseContext& pulse) {
  return query<pa_sink_input_info, std::vector<ClientStream>>(
      pulse, pa_context_get_sink_input_info_list,
      [](std::vector<ClientStream>& out, const pa_sink_input_info* info) { out.push_back(streamOf(info, info->sink)); });
}

std::optional<std::vector<ClientStream>> sourceOutputs(PulseContext& pulse) {
  return query<pa_source_output_info, std::vector<ClientStream>>(
      pulse, pa_context_get_source_output_info_list,
      [](std::vector<ClientStream>& out, const pa_source_output_info* info) {
        out.push_back(streamOf(info, info->source));
      });
}

}  // namespace pelorin::audio
