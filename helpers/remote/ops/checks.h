// The input checks that run before "click", "type" and "key" post anything:
// the named application brought forward, the product itself, the refuse and
// only lists, protected applications and the caller's pins, in that order.
#pragma once

#include <optional>

#include "common/json.h"
#include "helpers/remote/ops/operation_context.h"

namespace pelorin::remote {

// The input checks; a refusal (or error) object ends the operation, none lets it act.
std::optional<json::Json> run_input_checks(OperationContext& s);

}  // namespace pelorin::remote
