// The operations that need no accessibility trust: caps, screenshot, windows, shot.
#pragma once

#include "common/json.h"
#include "helpers/common/request.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

json::Json op_caps();
// `first_screen`: the frame of the first display, recorded before dispatch.
json::Json op_screenshot(const helpers::Request& request, Platform& platform, const Rect& first_screen);
json::Json op_windows(Platform& platform);
json::Json op_shot(const helpers::Request& request, Platform& platform);

// The JPEG quality of screenshots; "shot" uses 55.
inline constexpr int kScreenshotQuality = 85;
inline constexpr int kShotQuality = 55;
inline constexpr int kShotMaxSide = 560;
inline constexpr std::size_t kMaxWindows = 400;

// Writes `bytes` as the output file `file`: it must name a file directly
// inside the recorder folder; it is published whole within that folder,
// replacing (never following) a link.
// An error word for the result otherwise.
std::optional<std::string> write_output_file(const std::string& file, const std::string& bytes, const Platform& platform);

}  // namespace pelorin::remote
