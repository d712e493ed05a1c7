// The tray's two template images, drawn at run time: black shapes with alpha
// (a four-pointed star, with a hollow ring to its right when idle and a filled
// dot when active), 60 x 36 pixels, RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelorin::desktop {

inline constexpr int kTrayImageWidth = 60;
inline constexpr int kTrayImageHeight = 36;

// Straight (not premultiplied) RGBA rows from the top: 8640 bytes.
std::vector<std::uint8_t> draw_tray_image(bool active);

// Writes both images as PNG files into `dir` (made private to the user) and
// returns their paths (idle, active); none when they cannot be written.
struct TrayImageFiles {
  std::filesystem::path idle, active;
};
std::optional<TrayImageFiles> write_tray_images(const std::filesystem::path& dir);

}  // namespace pelorin::desktop
