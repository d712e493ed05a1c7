// Which starts of the helper the screen program serves: a "run" whose
// operation needs the screen alone. Apart from the operations themselves, so
// that the program that is started, which only decides where a start goes,
// links none of their libraries.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helpers/common/request.h"

namespace pelorin::remote {

// The operations that need the screen alone: "caps", "screenshot", "shot".
bool is_display_op(std::string_view op);

// The request of a "run" (argv: program, "run", "--in" <file>, ...) whose
// operation needs the screen alone; none for every other start, and for a
// request file that cannot be read or parsed. It only reads: a request handed
// to the full program is read afresh there.
std::optional<helpers::Request> display_request(std::span<const std::string> args);

}  // namespace pelorin::remote
