// Reports on the focused field: its value through accessibility (never for a
// secure field), whether it is a payment-card field by its labels, and the
// digit groups new after an action (redaction.h), without its text.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "helpers/remote/ops/operation_context.h"

namespace pelorin::remote {

bool label_is_cardish(std::string_view label);
// "number", "cvc" or "exp".
std::string card_label_kind(std::string_view label);

ax::ElementPtr focused_element(Platform& platform);
std::optional<std::string> focused_value(Platform& platform);
std::optional<std::string> focused_card_kind(Platform& platform);

json::Json field_report(Platform& platform, const std::optional<std::string>& before, const std::optional<std::string>& after);

// `report` with "ok", "peeked", the card keys, "field" for the text the
// request would type, and "after".
json::Json peek_report(OperationContext& s);

}  // namespace pelorin::remote
