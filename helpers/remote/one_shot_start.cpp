#include "helpers/remote/one_shot_start.h"

#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/remote/sigterm_ending.h"

namespace pelorin::remote {

std::optional<std::filesystem::path> start_one_shot(std::span<const std::string> args) {
  end_on_sigterm(helpers::kWatchdogExitStatus);
  helpers::arm_watchdog(kOneShotTimeLimit);
  std::optional<std::filesystem::path> out;
  if (auto o = helpers::arg(args, "--out")) out = *o;
  if (out) (void)helpers::remove_stale_file(*out);
  return out;
}

}  // namespace pelorin::remote
