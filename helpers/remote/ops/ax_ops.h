// The "ax" operation: an application's accessibility elements as a flat list
// in depth-first order, bounded in count, depth and bytes; secure fields'
// values are never read.
#pragma once

#include <cstddef>

#include "common/json.h"
#include "helpers/common/request.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

// The most bytes an answer takes when written, the bound of a terminal's
// repaint text too: the texts of a node are each cut, but a few thousand
// nodes of long texts would still make an answer of a gigabyte. The walk
// stops at the first node that would pass it, and the answer is "cut".
inline constexpr std::size_t kMaxAxAnswerBytes = 8 << 20;

json::Json op_ax(const helpers::Request& request, Platform& platform);

// The first running application, in the workspace's order, whose identifier
// equals `bundle` ignoring letter case.
std::optional<App> app_with_bundle(Platform& platform, std::string_view bundle);

// A readable text attribute: present, not empty, cut to its first 2000 characters.
std::optional<std::string> readable_text(ax::Element& element, std::string_view attribute);

}  // namespace pelorin::remote
