// Whether the sound server is reachable now, over one connection of its own
// kept while it lasts: the microphone's permission word asks every poll, and a
// kept connection answers with a look at its state instead of a new client.
//
// Thread contract: none of its own; one caller at a time (the owner locks).
#pragma once

#include <chrono>

// The sound library's own types, declared here so that users of the probe
// need none of its headers.
struct pa_context;
struct pa_mainloop;

namespace pelorin::audio {

class SoundServerProbe {
 public:
  // The longest a new connection may take before the server counts as unreachable.
  static constexpr std::chrono::milliseconds kConnectLimit{1000};

  SoundServerProbe() = default;
  ~SoundServerProbe();
  SoundServerProbe(const SoundServerProbe&) = delete;
  SoundServerProbe& operator=(const SoundServerProbe&) = delete;

  // True when the kept connection is up, or a new one comes up within
  // kConnectLimit. Never starts a sound server. A lost or refused connection
  // is dropped; the next call connects afresh.
  bool reachable();
  // Whether a connection is kept (it may have been lost since the last call).
  bool connected() const { return context_ != nullptr; }

 private:
  void drop();

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace pelorin::audio
