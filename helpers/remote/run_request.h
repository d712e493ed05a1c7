// The request file of a "run": read once, bounded, and removed as the run
// serves it. Apart from the operations, so that the program that is started
// handles a request the same way when it cannot hand the start over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "helpers/common/request.h"

namespace pelorin::remote {

// Requests are small objects; a longer file is refused unread.
inline constexpr std::size_t kMaxRequestBytes = 4 << 20;

// Reads the request file at `in` (a regular file of at most kMaxRequestBytes,
// never waited on) and removes it when the run takes it: a JSON object with a
// string "op" is returned and its file removed; anything else is none, and its
// file is removed only when it may hold the unlock password (it spells
// "unlock", JSON escapes of ASCII written out), so that the password never
// stays on disk even in a malformed request. A file that cannot be read stays.
std::optional<helpers::Request> take_run_request(const std::filesystem::path& in);

}  // namespace pelorin::remote
