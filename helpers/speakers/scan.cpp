#include "helpers/speakers/scan.h"

#include <chrono>

namespace pelorin::speakers {
namespace {

using namespace std::chrono_literals;

constexpr int kQuietAfter = 2;           // walks that found nothing before a window counts as quiet
constexpr std::int64_t kQuietEvery = 5;  // quiet windows are walked on every fifth scan
constexpr std::size_t kMaxWindowKeys = 50;
constexpr int kWindowRetries = 3;

}  // namespace

std::vector<Window> windows_after_asking(Speakers& s, const ClaimedApp& claimed, helpers::Clock::duration pause,
                                         int retries) {
  s.switches.ask(s.source, claimed.app.pid);
  s.clock.sleep_for(pause);
  auto list = windows(s.source, claimed);
  for (int i = 0; i < retries && list.empty(); ++i) {
    s.clock.sleep_for(pause);
    list = windows(s.source, claimed);
  }
  return list;
}

ScanResult look(Speakers& s, bool histogram) {
  ++s.looks;
  ScanResult total;
  for (const auto& claimed : call_apps(s.source, s.rules)) {
    const AppRule& rule = *claimed.rule;
    std::vector<Window> list = rule.web_content && !s.switches.asked(claimed.app.pid)
                                   ? windows_after_asking(s, claimed, 750ms, kWindowRetries)
                                   : windows(s.source, claimed);
    if (list.empty()) continue;

    Seen app;
    for (const auto& w : list) {
      for (const auto& re : rule.share) {
        if (re.matches(w.title)) {
          app.share = true;
          break;
        }
      }
      for (const auto& p : rule.title) {
        if (auto name = capture(p.re, w.title)) {
          app.names.push_back(std::move(*name));
          app.views.push_back(p.view.value_or("title"));
        }
      }
    }
    for (const auto& w : list) {
      std::string key = std::to_string(claimed.app.pid) + "|" + w.title;
      auto it = s.quiet_windows.find(key);
      int count = it == s.quiet_windows.end() ? 0 : it->second;
      if (count > kQuietAfter && s.looks % kQuietEvery != 0 && !histogram) continue;
      Seen one;
      walk(s.rules, {w.element}, rule, s.rules.max_nodes, one, histogram);
      s.quiet_windows[key] = one.names.empty() && one.roster.empty() ? count + 1 : 0;
      app.add(one);
    }
    if (s.quiet_windows.size() > kMaxWindowKeys) s.quiet_windows.clear();
    if ((!app.names.empty() || !app.roster.empty()) && !total.app) total.app = rule.name;
    total.seen.add(app);
  }
  return total;
}

}  // namespace pelorin::speakers
