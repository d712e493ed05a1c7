// File mode: cuts an audio file into pieces exactly as a live source would be
// cut, with piece start times taken from positions in the file.
#pragma once

#include <expected>
#include <string>

#include "helpers/recorder/chunker.h"

namespace pelorin::recorder {

// Reads `path` in buffers of 4096 frames, converts them and appends them to
// `target` (whose clock is set to the position in the file) and finishes it. Returns the target's piece count, or a
// sentence when the file cannot be opened, decoded or converted.
std::expected<int, std::string> cut_file(const std::string& path, Chunker& target);

}  // namespace pelorin::recorder
