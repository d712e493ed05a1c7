// The one-shot reports: the probe (per claimed application: windows,
// elements, speakers, views, participants, share and roles seen) and the
// shape (an outline of the meeting windows with participant names replaced
// by a marker and other words masked).
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "helpers/speakers/scan.h"

namespace pelorin::speakers {

// {"trusted": true, "apps": [...]} with `shape` false; {"trusted": true,
// "shape": [...]} with `shape` true. Trust is the caller's to check.
json::Json probe_report(Speakers& s, bool shape);

// Outline nodes of the claimed applications' windows, at most `limit`.
json::Json shape(Speakers& s, const std::vector<std::string>& roster, std::size_t limit = 4000);

// One string masked: roster names (lower-cased, non-empty) become "<name>",
// words the keep expression matches are lower-cased, others become "x" per
// character, at most four.
std::string mask(std::string_view text, const std::vector<std::string>& lower_roster, const Rules& rules);

}  // namespace pelorin::speakers
