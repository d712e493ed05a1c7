// The compressed pages compiled into the program (generated at build time).
#pragma once

#include <span>

#include "desktop/context/page_source.h"

namespace pelorin::desktop {

std::span<const StoredPage> embedded_page_table();

}  // namespace pelorin::desktop
