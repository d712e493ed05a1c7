// The operations that need no accessibility trust: caps, screenshot, windows, shot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "helpers/common/request.h"
#include "helpers/remote/display_request.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

json::Json op_caps();
json::Json op_screenshot(const helpers::Request& request, Screen& screen, const std::filesystem::path& recorder_dir);
json::Json op_windows(Platform& platform);
json::Json op_shot(const helpers::Request& request, Screen& screen, const std::filesystem::path& recorder_dir);

// The operations that need the screen alone (is_display_op), which the
// screen program serves without the accessibility and input backends;
// `display_op` gives their result, or none for any other operation.
std::optional<json::Json> display_op(const std::string& op, const helpers::Request& request, Screen& screen,
                                     const std::filesystem::path& recorder_dir);

// The one folder output files may be written in: ~/.loomhall/recorder.
std::filesystem::path recorder_folder();

// The JPEG quality of screenshots; "shot" uses 55.
inline constexpr int kScreenshotQuality = 85;
inline constexpr int kShotQuality = 55;
inline constexpr int kShotMaxSide = 560;
inline constexpr std::size_t kMaxWindows = 400;

// Writes `bytes` as the output file `file`: it must name a file directly
// inside the recorder folder; it is published whole within that folder,
// replacing (never following) a link.
// An error word for the result otherwise.
std::optional<std::string> write_output_file(const std::string& file, const std::string& bytes,
                                             const std::filesystem::path& recorder_dir);

}  // namespace pelorin::remote
