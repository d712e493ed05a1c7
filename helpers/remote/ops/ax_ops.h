// The "ax" operation: an application's accessibility elements as a flat list
// in depth-first order, bounded in count and depth; secure fields' values are
// never read.
#pragma once

#include "common/json.h"
#include "helpers/common/request.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

json::Json op_ax(const helpers::Request& request, Platform& platform);

// The first running application, in the workspace's order, whose identifier
// equals `bundle` ignoring letter case.
std::optional<App> app_with_bundle(Platform& platform, std::string_view bundle);

// A readable text attribute: present, not empty, cut to its first 2000 characters.
std::optional<std::string> readable_text(ax::Element& element, std::string_view attribute);

}  // namespace pelorin::remote
