// Digit groups of a text, so a caller can see whether typing landed without
// seeing the text: long digit runs (card and account numbers) grouped by the
// separators between them, after identifiers that must not surface even as
// digits (UUIDs, IBANs with valid check digits, grouped identity numbers) were
// blanked. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::remote {

bool iban_valid(std::string_view s);
std::string blank_ids_base(std::string_view s);
std::string blank_ids(std::string_view s);
bool gap_joins(std::u32string_view gap);
std::vector<std::string> digit_runs(std::string_view s, bool collapse, std::size_t cap = 16);
std::vector<std::string> new_runs(const std::vector<std::string>& runs, const std::vector<std::string>& not_these);

}  // namespace pelorin::remote
