// System dialogs: this desktop has no system dialog owners (no security
// agent, notification centre or login window that a user is asked through),
// so "dialogs" lists none and "press" finds its dialog gone.
#pragma once

#include "common/json.h"
#include "helpers/common/request.h"

namespace pelorin::remote {

json::Json op_dialogs();
json::Json op_press(const helpers::Request& request);

}  // namespace pelorin::remote
