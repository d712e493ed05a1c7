// Test peer for the microphone watcher: records from one source with several
// streams in this one process.
//   pelorin-recording-fixture <source> <streams> [corked]
// Prints "ready" once every stream records (or is corked, when asked), then
// reads commands on standard input: "cork" and "uncork" (all streams). Ends at
// the end of its input.
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/audio/pulse_context.h"

namespace {

using pelorin::audio::PulseContext;

bool cork_all(PulseContext& pulse, const std::vector<pa_stream*>& streams, bool cork) {
  PulseContext::Lock lock(pulse);
  for (pa_stream* s : streams) {
    if (!pulse.await(pa_stream_cork(
            s, cork ? 1 : 0, [](pa_stream*, int, void* p) { static_cast<PulseContext*>(p)->signal(); }, &pulse))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <source> <streams> [corked]\n", argv[0]);
    return 2;
  }
  std::string source = argv[1];
  int count = std::atoi(argv[2]);
  bool corked = argc > 3 && std::string(argv[3]) == "corked";
  auto pulse = PulseContext::open("Pelorin recording fixture", /*autospawn=*/false);
  if (!pulse || !(*pulse)->ready()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse ? "none answered" : pulse.error().c_str());
    return 1;
  }
  PulseContext& p = **pulse;
  std::vector<pa_stream*> streams;
  {
    PulseContext::Lock lock(p);
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    for (int i = 0; i < count; ++i) {
      pa_stream* s = pa_stream_new(p.context(), ("fixture " + std::to_string(i)).c_str(), &spec, nullptr);
      pa_stream_set_state_callback(
          s, [](pa_stream*, void* p) { static_cast<PulseContext*>(p)->signal(); }, &p);
      pa_stream_set_read_callback(
          s,
          [](pa_stream* s, size_t, void*) {
            const void* data;
            size_t n;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) pa_stream_drop(s);
          },
          nullptr);
      auto flags = static_cast<pa_stream_flags_t>(corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS);
      if (pa_stream_connect_record(s, source.c_str(), nullptr, flags) < 0) return 1;
      streams.push_back(s);
    }
    for (pa_stream* s : streams) {
      while (pa_stream_get_state(s) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return 1;
        p.wait();
      }
    }
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "cork" || line == "uncork") {
      if (!cork_all(p, streams, line == "cork")) return 1;
      std::cout << line << "ed" << std::endl;
    }
  }
  return 0;
}
