/*
 * Draws the tray's two icons with cairo, a star with a ring to its right (idle) or a filled dot
 * (active), and hands them out either as raw straight-alpha RGBA bytes or as PNG files. render
 * makes a fresh surface on each call. draw_tray_image copies only each pixel's alpha, and
 * write_tray_images writes each PNG to a temporary path and then renames it into place. Each
 * surface is destroyed in the function that asked for it.
 */
#include "desktop/windows/tray_image.h"

#include <cairo.h>

#include <cmath>

#include "common/files.h"

namespace pelorin::desktop {

namespace {

// Draws into a cairo ARGB32 surface (premultiplied, native-endian words).
cairo_surface_t* render(bool active) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTrayImageWidth, kTrayImageHeight);
  cairo_t* cr = cairo_create(surface);
  // Opaque black: the shapes are carried by alpha alone.
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // Four-pointed star centred at (18, 18): long points on the axes, pinched sides.
  const double cx = 18, cy = 18, outer = 14, inner = 4;
  for (int k = 0; k < 8; ++k) {
    // Eight vertices, starting straight up and stepping 45 degrees; even k are long points (radius
    // 14), odd k are pinches (radius 4). For example k=0 gives (18, 4), and k=1 gives about
    // (20.83, 15.17).
    double angle = -M_PI / 2 + k * M_PI / 4;
    double r = k % 2 == 0 ? outer : inner;
    double x = cx + r * std::cos(angle), y = cy + r * std::sin(angle);
    if (k == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_new_path(cr);
  if (active) {
    // Filled dot of radius 7 at (44, 18); the ring's radius 6 stroked 2.5 wide spans 4.75 to 7.25,
    // so both stay well inside the 60 x 36 image.
    cairo_arc(cr, 44, 18, 7, 0, 2 * M_PI);
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, 2.5);
    cairo_arc(cr, 44, 18, 6, 0, 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  // Flushes drawing to memory before the caller reads the pixel data.
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

std::vector<std::uint8_t> draw_tray_image(bool active) {
  cairo_surface_t* surface = render(active);
  // 60 * 36 * 4 = 8640 bytes, with tightly packed rows, unlike cairo's stride.
  std::vector<std::uint8_t> rgba(kTrayImageWidth * kTrayImageHeight * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kTrayImageHeight; ++y) {
    for (int x = 0; x < kTrayImageWidth; ++x) {
      // Read as a native-endian word, so alpha is the top byte on any byte order; because the
      // colour is black, no un-premultiplying is needed.
      std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      std::uint8_t a = px >> 24;
      std::uint8_t* out = &rgba[(y * kTrayImageWidth + x) * 4];
      // Black shapes: colour channels stay 0, only alpha carries the shape.
      out[0] = out[1] = out[2] = 0;
      out[3] = a;
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

std::optional<TrayImageFiles> write_tray_images(const std::filesystem::path& dir) {
  // A truthy result from create_directories means failure: no files.
  if (files::create_directories(dir, 0700)) return std::nullopt;
  TrayImageFiles out{dir / "pelorin-idle.png", dir / "pelorin-active.png"};
  for (bool active : {false, true}) {
    cairo_surface_t* surface = render(active);
    const auto& path = active ? out.active : out.idle;
    // Written under a temporary name and renamed only on success, so a partly written PNG never
    // sits at the final path.
    auto tmp = files::temporary_path_for(path);
    bool ok = cairo_surface_write_to_png(surface, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    // Either failure removes the temporary file, ignoring errors, and returns none; an idle file
    // already written stays where it is.
    if (!ok || ec) {
      std::filesystem::remove(tmp, ec);
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace pelorin::desktop
