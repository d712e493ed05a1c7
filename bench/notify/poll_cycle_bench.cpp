// One poll cycle of the notification poller over an unchanged list of 200
// notes, with the request answered from memory: the parse of the reply and
// the diff against what is shown. The time per cycle over the 2 s interval is
// the poller's own share of a core while idle (network, the server's port
// check and the notification service are measured by run.sh).
#include <benchmark/benchmark.h>

#include "desktop/notify_notes.h"

namespace {

using namespace pelorin::desktop;

class MemoryHost final : public NotifyPollHost {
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

std::string list_of(int count) {
  pelorin::json::Json notes = pelorin::json::Json::array();
  for (int i = 0; i < count; ++i) {
    notes.push_back({{"id", "note-" + std::to_string(i)}, {"at", 1}, {"title", "Session " + std::to_string(i) + " needs you"},
                     {"body", "Waiting for an answer"},
                     {"actions", {{{"id", "open"}, {"label", "Show"}}, {{"id", "later"}, {"label", "Later"}}}}});
  }
  return pelorin::json::dump(pelorin::json::Json{{"notes", notes}});
}

void BM_UnchangedListOf200(benchmark::State& state) {
  MemoryHost host(list_of(200));
  PostedNotes posted;
  run_poll_cycle(host, posted);
  for (auto _ : state) benchmark::DoNotOptimize(run_poll_cycle(host, posted));
  if (host.posted != 200) state.SkipWithError("the unchanged list was posted again");
  state.counters["idle_share_of_core_percent"] = benchmark::Counter(
      2.0 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnchangedListOf200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
