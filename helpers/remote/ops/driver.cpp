#include "helpers/remote/ops/driver.h"

#include "helpers/common/args.h"
#include "helpers/common/request.h"
#include "helpers/remote/ops/ax_ops.h"
#include "helpers/remote/ops/dialog_ops.h"
#include "helpers/remote/ops/input_ops.h"
#include "helpers/remote/ops/screen_ops.h"
#include "helpers/remote/run_request.h"

namespace pelorin::remote {

using json::Json;

namespace {

Json bad_request() { return Json{{"ok", false}, {"error", "bad request"}}; }

}  // namespace

std::string mode_of(std::span<const std::string> argv) { return argv.size() > 1 ? argv[1] : "--check"; }

Outcome run_one_shot(std::span<const std::string> argv, Platform& platform) {
  std::string mode = mode_of(argv);
  if (mode == "--check") return {Json{{"trusted", platform.access.trusted()}, {"screen", platform.screen.capture_allowed()}}};
  if (mode == "--screen-prompt") return {Json{{"screen", platform.screen.capture_allowed()}}};
  if (mode == "--prompt") return {Json{{"trusted", platform.access.prompt()}}};
  if (mode != "run") return {bad_request()};

  auto in = helpers::arg(argv, "--in");
  if (!in) return {bad_request()};
  auto request = take_run_request(*in);
  if (!request) return {bad_request()};
  return {dispatch(request->body(), platform)};
}

json::Json dispatch(const json::Json& body, Platform& platform) {
  helpers::Request request(body);
  std::string name = request.string("op").value_or("");
  bool peek = name == "type-peek" || name == "key-peek";
  std::string op = peek ? name.substr(0, name.size() - 5) : name;

  if (auto result = display_op(op, request, platform.screen, platform.recorder_dir)) return *result;
  if (op == "windows") return op_windows(platform);

  if (!platform.access.trusted()) return Json{{"ok", false}, {"trusted", false}};
  if (op == "ax") return op_ax(request, platform);
  if (op == "dialogs") return op_dialogs();
  if (op == "press") return op_press(request);
  OperationContext context(request, platform, op, peek);
  if (op == "hit") return op_hit(context);
  if (op == "front") return op_front(context);
  if (op == "click" || op == "type" || op == "key") return op_input(context);
  if (op == "unlock") return op_unlock(context);
  return Json{{"ok", false}, {"error", "unknown operation"}};
}

}  // namespace pelorin::remote
