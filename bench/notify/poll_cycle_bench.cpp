// One poll cycle of the notification poller over a list of 200 notes, with
// the request answered from memory: the parse of the reply and the diff
// against what is shown. The CPU time per cycle over the 2 s interval is the
// poller's own share of a core (network, the server's port check and the
// notification service are measured by run.sh).
#include <benchmark/benchmark.h>

#include "desktop/notify/notify_poller.h"

namespace {

using namespace pelorin::desktop;

class MemoryHost final : public NotifyPollerHost {
 public:
  explicit MemoryHost(std::string body) : body_(std::move(body)) {}
  void refresh_settings() override {}
  std::string authorization_word() override { return "granted"; }
  std::string alert_style_word() override { return "banner"; }
  std::string microphone_word() override { return "unknown"; }
  std::optional<std::string> get(const std::string&) override { return body_; }
  void ask(const std::string&) override {}
  void post(const NativeNote&) override { ++posted; }
  void remove(const std::vector<std::string>&) override {}
  int posted = 0;

 private:
  std::string body_;
};

std::string list_of(int count, int first_at) {
  pelorin::json::Json notes = pelorin::json::Json::array();
  for (int i = 0; i < count; ++i) {
    notes.push_back({{"id", "note-" + std::to_string(i)}, {"at", i == 0 ? first_at : 1},
                     {"title", "Session " + std::to_string(i) + " needs you"}, {"body", "Waiting for an answer"},
                     {"actions", {{{"id", "open"}, {"label", "Show"}}, {{"id", "later"}, {"label", "Later"}}}}});
  }
  return pelorin::json::dump(pelorin::json::Json{{"notes", notes}});
}

// The idle case: the same bytes every cycle.
void bm_unchanged_list_of200(benchmark::State& state) {
  MemoryHost host(list_of(200, 1));
  PostedNotes posted;
  run_poll_cycle(host, posted);
  for (auto _ : state) benchmark::DoNotOptimize(run_poll_cycle(host, posted));
  if (host.posted != 200) state.SkipWithError("the unchanged list was posted again");
}
BENCHMARK(bm_unchanged_list_of200)->Unit(benchmark::kMicrosecond);

// The busy case: one note's marker changes every cycle, so every reply is read in full.
void bm_one_changed_note_of200(benchmark::State& state) {
  MemoryHost first(list_of(200, 1));
  MemoryHost second(list_of(200, 2));
  PostedNotes posted;
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_poll_cycle(flip ? second : first, posted));
    flip = !flip;
  }
}
BENCHMARK(bm_one_changed_note_of200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
