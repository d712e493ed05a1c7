/*
 * Wraps PulseAudio's asynchronous introspection in calls that block until the answer arrives. Each
 * public function takes the context lock and starts one operation. The operation's callback fills
 * a state struct on the loop thread, and PulseContext::await waits until the operation ends. query
 * holds the shared pattern for list and by-name callbacks. device_of, source_of and stream_of copy
 * the library's info structs, property lists included, into owned values before the callback
 * returns.
 */
#include "platform/audio/audio_objects.h"

#include <charconv>

namespace pelorin::audio {
namespace {

// Copies every key that has a string value; pa_proplist_gets returns null for non-string data, and
// those keys are skipped.
Properties to_map(const pa_proplist* list) {
  Properties out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
  }
  return out;
}

// A missing key reads as "", so callers cannot tell an absent property from an empty one.
std::string property_or(const Properties& props, const char* key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// The pid counts only when the whole property parses as an int. "1234" gives 1234; "", "12x" or an
// out-of-range number gives none.
std::optional<int> process_id_of(const Properties& props) {
  std::string text = property_or(props, PA_PROP_APPLICATION_PROCESS_ID);
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// Shared by sink and source infos, which have the same fields used here. A null name or
// description becomes "".
template <typename Info>
Device device_of(const Info* info) {
  Device d;
  d.index = info->index;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : "";
  d.spec = info->sample_spec;
  // active_port stays "" when the device reports no active port or the port has no name.
  if (info->active_port && info->active_port->name) d.active_port = info->active_port->name;
  d.properties = to_map(info->proplist);
  return d;
}

// On top of the common fields, a source records whether it is running and monitor_of_sink, the
// index of the sink it monitors.
Device source_of(const pa_source_info* info) {
  Device d = device_of(info);
  d.running = info->state == PA_SOURCE_RUNNING;
  d.monitor_of = info->monitor_of_sink;
  return d;
}

// The device index is passed in separately because sink inputs call it `sink` while source outputs
// call it `source`.
template <typename Info>
ClientStream stream_of(const Info* info, std::uint32_t device) {
  ClientStream s;
  s.index = info->index;
  s.device = device;
  s.client = info->client;
  s.corked = info->corked != 0;
  s.properties = to_map(info->proplist);
  s.process_id = process_id_of(s.properties);
  s.application_name = property_or(s.properties, PA_PROP_APPLICATION_NAME);
  s.process_binary = property_or(s.properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  return s;
}

}  // namespace

std::optional<ServerDefaults> server_defaults(PulseContext& pulse) {
  struct State {
    PulseContext* pulse;
    std::optional<ServerDefaults> value;
  } state{&pulse, std::nullopt};
  // The server-info callback has no eol argument, so it does not fit query. A null info leaves
  // value as none.
  auto cb = [](pa_context*, const pa_server_info* info, void* data) {
    auto* st = static_cast<State*>(data);
    if (info)
      st->value = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                 info->default_source_name ? info->default_source_name : ""};
    // Signals on every call, including one with null info, so the waiting thread wakes up.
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
  // The state lives on this stack frame and reaches the callback by address. await returns only
  // once the operation has left the running state.
  struct State {
    PulseContext* pulse;
    Take take;
    T value{};
    bool failed = false;
  } state{&pulse, take};
  auto cb = [](pa_context*, const Info* info, int eol, void* data) {
    auto* st = static_cast<State*>(data);
    // eol is 0 for each item, 1 at the end of the list and negative on failure. An empty list
    // therefore leaves value untouched: an empty vector, or none for a by-name query.
    if (eol < 0) st->failed = true;
    if (info && eol == 0) st->take(st->value, info);
    // Only the final call wakes the waiter; calls for individual items just accumulate.
    if (eol != 0) st->pulse->signal();
  };
  PulseContext::Lock lock(pulse);
  // The unary + turns the captureless lambda into a plain function pointer for the C API. A broken
  // connection and a failure reported through eol both return none.
  if (!pulse.await(start(pulse.context(), +cb, &state)) || state.failed) return std::nullopt;
  return std::move(state.value);
}

std::optional<Device> sink_by_name(PulseContext& pulse, const std::string& name) {
  auto found = query<pa_sink_info, std::optional<Device>>(
      pulse,
      [&](pa_context* c, pa_sink_info_cb_t cb, void* d) { return pa_context_get_sink_info_by_name(c, name.c_str(), cb, d); },
      [](std::optional<Device>& out, const pa_sink_info* info) {
        out = device_of(info);
        // Only sinks have a monitor source; its name is kept when the server gives one.
        if (info->monitor_source_name) out->monitor_source = info->monitor_source_name;
        out->running = info->state == PA_SINK_RUNNING;
      });
  // The outer none is a failed query and the inner none is a query that delivered no item; both
  // become none.
  return found ? *found : std::nullopt;
}

std::optional<Device> source_by_name(PulseContext& pulse, const std::string& name) {
  auto found = query<pa_source_info, std::optional<Device>>(
      pulse,
      [&](pa_context* c, pa_source_info_cb_t cb, void* d) {
        return pa_context_get_source_info_by_name(c, name.c_str(), cb, d);
      },
      [](std::optional<Device>& out, const pa_source_info* info) { out = source_of(info); });
  return found ? *found : std::nullopt;
}

std::optional<std::vector<Device>> sources(PulseContext& pulse) {
  // The library's list function is passed directly because its signature already fits `start`.
  return query<pa_source_info, std::vector<Device>>(
      pulse, pa_context_get_source_info_list,
      [](std::vector<Device>& out, const pa_source_info* info) { out.push_back(source_of(info)); });
}

std::optional<std::vector<ClientStream>> sink_inputs(PulseContext& pulse) {
  return query<pa_sink_input_info, std::vector<ClientStream>>(
      pulse, pa_context_get_sink_input_info_list,
      [](std::vector<ClientStream>& out, const pa_sink_input_info* info) { out.push_back(stream_of(info, info->sink)); });
}

std::optional<std::vector<ClientStream>> source_outputs(PulseContext& pulse) {
  return query<pa_source_output_info, std::vector<ClientStream>>(
      pulse, pa_context_get_source_output_info_list,
      [](std::vector<ClientStream>& out, const pa_source_output_info* info) {
        out.push_back(stream_of(info, info->source));
      });
}

}  // namespace pelorin::audio
