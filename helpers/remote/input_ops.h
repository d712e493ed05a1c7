// The operations that act on the session: hit, front, click, key, type (and
// the peek forms) and unlock.
#pragma once

#include "common/json.h"
#include "helpers/remote/checks.h"

namespace pelorin::remote {

json::Json op_hit(OperationContext& s);
json::Json op_front(OperationContext& s);
// click, key and type after the input checks; peek forms write the peek report.
json::Json op_input(OperationContext& s);
json::Json op_unlock(OperationContext& s);

// Text split into runs of at most `max_units` UTF-16 code units, never inside a surrogate pair.
std::vector<std::u32string> utf16_runs(std::u32string_view text, std::size_t max_units);

}  // namespace pelorin::remote
