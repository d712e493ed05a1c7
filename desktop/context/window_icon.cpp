#include <array>

#include "desktop/context/app_context.h"

namespace pelorin::desktop {
namespace {
constexpr std::array<std::uint8_t, 32 * 32 * 4> kIconPixels{};
}

RgbaIcon default_window_icon() { return RgbaIcon{kIconPixels, 32, 32}; }

}  // namespace pelorin::desktop
