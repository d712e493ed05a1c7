// The operations that act on the session: hit, front, click, key, type (and
// the peek forms) and unlock.
#pragma once

#include "common/json.h"
#include "helpers/remote/ops/operation_context.h"

namespace pelorin::remote {

json::Json op_hit(OperationContext& s);
json::Json op_front(OperationContext& s);
// click, key and type after the input checks; peek forms write the peek report.
json::Json op_input(OperationContext& s);
json::Json op_unlock(OperationContext& s);

}  // namespace pelorin::remote
