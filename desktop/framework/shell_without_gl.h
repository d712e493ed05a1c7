// Keeping the GL driver out of the shell process.
//
// The shell's windows are painted in software (see the view settings and the
// renderer choice in App::create), yet two libraries would load the system's
// GL driver into this process anyway: GDK probes GLX when it opens the display
// and the engine opens an EGL display when the first page loads. Under a
// software driver that brings the driver's compiler library (tens of MiB
// mapped, some 8 MiB of it relocated into private pages) for nothing. The web
// processes do need EGL (the engine aborts without a display there), so the
// driver is hidden from this process alone: the environment that they and
// every other child inherit is left as it was.
#pragma once

namespace pelorin::framework {

// gtk_init_check() with the GL driver hidden from GDK's probe and, through the
// GL vendor library's one-time vendor lookup made here, from every later EGL
// call of this process. An EGL vendor or GDK_GL choice already in the
// environment holds, and its part is skipped. False when the display cannot
// be opened.
bool init_gtk_without_gl_driver();

}  // namespace pelorin::framework
