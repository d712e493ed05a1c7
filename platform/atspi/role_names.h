// The role names accessibility readers use ("AXButton", "AXTextField", ...),
// from AT-SPI roles: one table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::atspi {

struct RoleName {
  std::string_view role;
  std::string_view subrole;  // empty when none
};

// The names of AT-SPI role `atspi_role` (an AtspiRole value); single-line text
// fields are told from multi-line ones by `multi_line`.
RoleName role_name(int atspi_role, bool multi_line = false);

// The value of "AXRole" or "AXSubrole" (`attribute`) for `names`; none when
// the role is unknown or has no such name.
std::optional<std::string> role_attribute(const std::optional<RoleName>& names, std::string_view attribute);

}  // namespace pelorin::atspi
