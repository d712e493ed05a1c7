#include "helpers/remote/ops/dialog_ops.h"

namespace pelorin::remote {

using json::Json;

json::Json op_dialogs() { return Json{{"ok", true}, {"dialogs", Json::array()}}; }

json::Json op_press(const helpers::Request& request) {
  const Json* window = request.value("window");
  const Json* pid = request.value("pid");
  bool described = request.strings("texts").has_value() || request.string("title").has_value();
  if (!window || !window->is_number() || !pid || !pid->is_number() || !request.string("owner") ||
      !request.string("button") || !described) {
    return Json{{"ok", false}, {"error", "bad request"}};
  }
  return Json{{"ok", false}, {"refused", "gone"}};
}

}  // namespace pelorin::remote
