#include "desktop/framework/shell_without_gl.h"

#include <EGL/egl.h>
#include <glib.h>
#include <gtk/gtk.h>

namespace pelorin::framework {
namespace {

// The GL vendor library reads its vendor list from these once, at the first
// EGL call of the process, and keeps the answer for the process's life.
constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
// GDK's switch that leaves GL out when the display is opened.
constexpr const char* kGdkGl = "GDK_GL";

}  // namespace

bool init_gtk_without_gl_driver() {
  if (!g_getenv(kEglVendorFiles) && !g_getenv(kEglVendorDirs)) {
    // A vendor list that names no usable vendor: this first EGL call settles
    // on none, so the engine's later display lookup here finds no display
    // (it then paints in software, as the views ask) and loads no driver.
    g_setenv(kEglVendorFiles, "/dev/null", TRUE);
    (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    g_unsetenv(kEglVendorFiles);
  }
  const bool hide_from_gdk = !g_getenv(kGdkGl);
  if (hide_from_gdk) g_setenv(kGdkGl, "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (hide_from_gdk) g_unsetenv(kGdkGl);
  return opened;
}

}  // namespace pelorin::framework
