/*
 * Parses the speaker watcher's arguments and runs one mode. --check or --prompt comes before every
 * other flag: it only asks the source about trust and, given --out, writes {"trusted": ...} there.
 * Every other mode needs a readable --rules file. --probe or --shape write a one-shot report to
 * --out or standard output. --watch runs a Watch over the given folder until run returns. Probe
 * and watch both put the web-content switches back before returning.
 */
#include "helpers/speakers/program.h"

#include <algorithm>

#include "common/files.h"
#include "common/json.h"
#include "helpers/common/args.h"
#include "helpers/common/output.h"
#include "helpers/speakers/reports.h"
#include "helpers/speakers/watch.h"

namespace pelorin::speakers {
namespace {

using json::Json;

constexpr int kUsageStatus = 2;

bool has(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<Rules> rules_from(std::span<const std::string> args) {
  auto path = helpers::arg(args, "--rules");
  if (!path) return std::nullopt;
  // A regular file of bounded size: a FIFO or a device would never end the read.
  auto text = files::read_regular_file(*path, kMaxRulesBytes);
  if (!text) return std::nullopt;
  auto top = json::parse(*text);
  // A JSON array or scalar is refused like a parse failure, so load_rules only ever sees an
  // object.
  if (!top || !top->is_object()) return std::nullopt;
  return load_rules(*top);
}

void report(std::span<const std::string> args, ProgramHost& host, const Json& result) {
  if (auto out = helpers::arg(args, "--out")) {
    (void)helpers::write_json_file(*out, result);
  } else {
    host.print(json::dump_pretty(result) + "\n");
  }
}

}  // namespace

int run_program(std::span<const std::string> args, ProgramHost& host) {
  if (has(args, "--check") || has(args, "--prompt")) {
    bool trusted = host.source.trusted(has(args, "--prompt"));
    if (auto out = helpers::arg(args, "--out")) (void)helpers::write_json_file(*out, Json{{"trusted", trusted}});
    return 0;
  }
  auto rules = rules_from(args);
  if (!rules) {
    host.complain("no rules\n");
    return kUsageStatus;
  }
  Speakers s{*rules, host.source, host.clock};

  if (has(args, "--probe") || has(args, "--shape")) {
    // Without trust no probe is made, and so no switch is asked or put back.
    if (!host.source.trusted(false)) {
      report(args, host, Json{{"trusted", false}});
      return 0;
    }
    Json result = probe_report(s, has(args, "--shape"));
    s.switches.put_back(host.source);
    report(args, host, result);
    return 0;
  }

  auto folder = helpers::arg(args, "--watch");
  // Rules but neither a probe nor a watch folder gives the usage status, without a message.
  if (!folder) return kUsageStatus;
  Watch watch(s, *folder, host.wall_ms);
  // start is given the trust answer; when it returns false, the program ends with status 0 and
  // never loops.
  if (!watch.start(host.pid, host.source.trusted(false))) return 0;
  host.watching(s);
  watch.run();
  s.switches.put_back(host.source);
  return 0;
}

}  // namespace pelorin::speakers
