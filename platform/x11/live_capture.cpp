/*
 * Streams frames of a window or of a screen rectangle from a dedicated capture thread, using
 * shared-memory images, Damage reports of what changed and XFixes cursor images. The public
 * methods only write State under its mutex or through atomics, then poke an eventfd. The thread's
 * loop applies a pending target, drains X events and totals the changed area. It then either grabs
 * a frame and hands it to on_frame, or sleeps in ppoll on the X connection and the eventfd. A
 * window is redirected through Composite and read from its named pixmap; a rectangle is clipped to
 * the screen and read from the root window.
 */
#include "platform/x11/live_capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fd.h"
#include "common/thread.h"
#include "platform/x11/xlib_display.h"

namespace pelorin::x11 {

using Steady = std::chrono::steady_clock;

struct LiveCapture::State {
  XDisplay display;
  // retarget, hold and the destructor write to this eventfd to wake the capture thread's ppoll; it
  // is non-blocking, so those writes never stall the caller.
  UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  OnFrame on_frame;
  OnFail on_fail;
  std::mutex mu;
  LiveTarget wanted;     // guarded by mu
  bool retarget = true;  // guarded by mu
  std::atomic<bool> stop{false};
  std::atomic<bool> held{false};
  // The deadline is kept as a tick count so that it can be atomic. The default 0 is the clock's
  // epoch, which never delays a grab.
  std::atomic<Steady::rep> not_before{0};  // ticks of the steady clock since its epoch
  std::thread thread;

  // Capture thread only.
  int damage_event = 0;
  LiveTarget target;
  Drawable drawable = 0;
  Pixmap pixmap = 0;
  Damage damage = 0;
  XserverRegion region = 0;
  int width = 0, height = 0;  // of the grabbed area
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool lost = false;          // the window is gone or unmapped: nothing to grab
  bool full = true;           // the next frame counts as wholly changed
  double changed_area = 0;
  std::optional<std::pair<int, int>> cursor_at;  // where the pointer image was last seen (top left)
  unsigned long cursor_serial = 0;
  int cursor_w = 0, cursor_h = 0;
  Steady::time_point next_at{};  // the next grab on the schedule

  void run();
  void apply(const LiveTarget& t);
  void release();
  bool alloc_image(Visual* visual, int depth);
  void free_image();
  void handle_events();
  void collect_damage();
  bool poll_cursor();
  void draw_cursor(XFixesCursorImage* cursor);
  void grab(Steady::time_point started);
  void wait(std::optional<Steady::duration> timeout);
  Steady::duration interval() const {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / target.fps));
  }
  double clipped_area(int x, int y, int w, int h) const;
};

std::expected<std::unique_ptr<LiveCapture>, std::string> LiveCapture::start(const LiveTarget& target, OnFrame on_frame,
                                                                              OnFail on_fail) {
  auto state = std::make_unique<State>();
  Display* d = state->display.get();
  // Shared memory, Damage and XFixes are required for any target. Composite is checked only in
  // apply, for window targets.
  if (!state->display.ok()) return std::unexpected("The display couldn\u2019t be opened");
  int event = 0, error = 0, major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return std::unexpected("The display has no shared memory images");
  if (!XDamageQueryExtension(d, &state->damage_event, &error)) return std::unexpected("The display has no damage reports");
  if (!XFixesQueryExtension(d, &event, &error)) return std::unexpected("The display has no cursor images");
  if (!state->wake) return std::unexpected("The capture couldn\u2019t start");
  state->on_frame = std::move(on_frame);
  state->on_fail = std::move(on_fail);
  state->wanted = target;
  State* s = state.get();
  // The thread gets a raw pointer. The State outlives the thread because the destructor joins it
  // before state_ is destroyed.
  state->thread = std::thread([s] {
    thread::set_current_name("stream capture");
    s->run();
  });
  return std::unique_ptr<LiveCapture>(new LiveCapture(std::move(state)));
}

LiveCapture::LiveCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

LiveCapture::~LiveCapture() {
  state_->stop = true;
  std::uint64_t one = 1;
  // The wake makes a sleeping ppoll return so that the loop sees stop. run then releases its X
  // resources before join returns.
  [[maybe_unused]] auto n = write(state_->wake.get(), &one, sizeof one);
  state_->thread.join();
}

void LiveCapture::retarget(const LiveTarget& target) {
  {
    std::lock_guard lock(state_->mu);
    // Nothing is done when the target equals the current one and no retarget is pending, which
    // spares a rebuild of the pixmap and image.
    if (target == state_->wanted && !state_->retarget) return;
    state_->wanted = target;
    state_->retarget = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(state_->wake.get(), &one, sizeof one);
}

void LiveCapture::grab_not_before(std::chrono::steady_clock::time_point at) {
  state_->not_before = at.time_since_epoch().count();
}

void LiveCapture::hold(bool held) {
  // exchange returns the previous value. Only a change from held to not held wakes the thread,
  // because while held it sleeps without a timeout.
  if (state_->held.exchange(held) == held || held) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(state_->wake.get(), &one, sizeof one);
}

void LiveCapture::State::run() {
  Display* d = display.get();
  region = XFixesCreateRegion(d, nullptr, 0);
  while (!stop) {
    {
      std::lock_guard lock(mu);
      if (retarget) {
        retarget = false;
        LiveTarget t = wanted;
        // apply runs with mu held, so a concurrent retarget waits until the new target is set up.
        apply(t);
      }
    }
    handle_events();
    collect_damage();
    bool cursor_moved = target.cursor && !lost && poll_cursor();
    auto now = Steady::now();
    // A grab waits for both the frame schedule and the caller's grab_not_before deadline.
    auto grab_at = std::max(next_at, Steady::time_point(Steady::duration(not_before.load())));
    bool changed = full || changed_area > 0 || cursor_moved;
    if (changed && now >= grab_at && !lost && image && !held) {
      grab(now);
      // On schedule: a grab that woke late keeps the next one an interval after
      // its slot, unless it is more than an interval behind.
      next_at = now - next_at < interval() ? next_at + interval() : now + interval();
      continue;
    }
    std::optional<Steady::duration> timeout;
    if (held) timeout.reset();  // the end of the hold wakes the loop
    else if (changed && !lost) timeout = grab_at - now;
    // The pointer moves without damage: it is looked at once a frame interval.
    else if (target.cursor && !lost) timeout = std::max<Steady::duration>(grab_at - now, interval());
    // With nothing changed and no cursor to watch, the timeout stays empty, and the loop sleeps
    // until an X event arrives or a wake is written.
    wait(timeout);
  }
  // On stop, the target's resources and the region are freed, and XSync waits until the server has
  // handled these requests.
  release();
  XFixesDestroyRegion(d, region);
  XSync(d, False);
}

void LiveCapture::State::release() {
  Display* d = display.get();
  if (damage) XDamageDestroy(d, damage);
  damage = 0;
  if (pixmap) XFreePixmap(d, pixmap);
  pixmap = 0;
  if (target.window) {
    XSelectInput(d, target.window, NoEventMask);
    XCompositeUnredirectWindow(d, target.window, CompositeRedirectAutomatic);
  }
  free_image();
  // The result of this sync is ignored, since freeing the resources of a window that is already
  // gone may fail.
  display.sync_had_error();
}

void LiveCapture::State::apply(const LiveTarget& t) {
  Display* d = display.get();
  release();
  target = t;
  // fps is clamped to the range 0.1 to 60, so interval() lies between about 16.7 ms and 10 s and
  // never divides by zero.
  target.fps = std::clamp(target.fps, 0.1, 60.0);
  lost = false;
  full = true;
  changed_area = 0;
  cursor_at.reset();
  int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  int depth = DefaultDepth(d, screen);
  if (target.window) {
    XWindowAttributes attrs{};
    // Structure events are selected before the viewability check, so a window that is not mapped
    // yet still reports MapNotify, and handle_events can apply it again.
    XSelectInput(d, target.window, StructureNotifyMask);
    int event = 0, error = 0;
    bool ok = XGetWindowAttributes(d, target.window, &attrs) && attrs.map_state == IsViewable &&
              XCompositeQueryExtension(d, &event, &error);
    if (ok) {
      // Automatic redirection keeps the window shown on screen while its contents also go to an
      // offscreen pixmap, which stays readable even when the window is covered.
      XCompositeRedirectWindow(d, target.window, CompositeRedirectAutomatic);
      pixmap = XCompositeNameWindowPixmap(d, target.window);
      ok = !display.sync_had_error() && pixmap;
    }
    if (!ok) {
      lost = true;
      display.sync_had_error();
      return;
    }
    drawable = pixmap;
    width = attrs.width;
    height = attrs.height;
    visual = attrs.visual;
    depth = attrs.depth;
    // XDamageReportNonEmpty sends one notify when the damage goes from empty to non-empty;
    // collect_damage empties it again on each loop.
    damage = XDamageCreate(d, target.window, XDamageReportNonEmpty);
  } else {
    // The rectangle is clipped to the screen. For example, x = -100 with width 500 on a 1920-wide
    // screen gives x 0 and width 400. If nothing is left, the target is marked lost.
    int x0 = std::max(target.x, 0), y0 = std::max(target.y, 0);
    int x1 = std::min(target.x + target.width, DisplayWidth(d, screen));
    int y1 = std::min(target.y + target.height, DisplayHeight(d, screen));
    if (x1 <= x0 || y1 <= y0) {
      lost = true;
      return;
    }
    target.x = x0;
    target.y = y0;
    width = x1 - x0;
    height = y1 - y0;
    drawable = DefaultRootWindow(d);
    damage = XDamageCreate(d, drawable, XDamageReportNonEmpty);
  }
  if (!alloc_image(visual, depth)) lost = true;
  display.sync_had_error();
}

bool LiveCapture::State::alloc_image(Visual* visual, int depth) {
  Display* d = display.get();
  image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
  if (!image) return false;
  // Only 32-bit little-endian pixels are accepted, so each pixel is four bytes in blue, green,
  // red, alpha order, which draw_cursor relies on.
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    free_image();
    return false;
  }
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                     IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    free_image();
    return false;
  }
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shm.shmaddr = image->data = nullptr;
    free_image();
    return false;
  }
  shm.readOnly = False;
  // The sync brings out a server-side failure to attach, which XShmAttach's return value does not
  // report.
  if (!XShmAttach(d, &shm) || display.sync_had_error()) {
    free_image();
    return false;
  }
  return true;
}

void LiveCapture::State::free_image() {
  if (!image) return;
  Display* d = display.get();
  if (shm.shmaddr) {
    XShmDetach(d, &shm);
    // XSync makes the server detach before this process detaches.
    XSync(d, False);
    shmdt(shm.shmaddr);
  }
  // data is cleared so that XDestroyImage does not free the shared memory as if it were heap
  // memory.
  image->data = nullptr;
  XDestroyImage(image);
  image = nullptr;
  shm = {};
}

void LiveCapture::State::handle_events() {
  Display* d = display.get();
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    // Damage notifications only wake the loop: collect_damage reads the changed region.
    if (ev.type != damage_event + XDamageNotify && target.window && ev.xany.window == target.window) {
      if (ev.type == ConfigureNotify && (ev.xconfigure.width != width || ev.xconfigure.height != height)) {
        apply(target);  // a new size: a new pixmap and image
      } else if (ev.type == UnmapNotify || ev.type == DestroyNotify) {
        lost = true;
      } else if (ev.type == MapNotify && lost) {
        apply(target);
      }
    }
  }
}

double LiveCapture::State::clipped_area(int x, int y, int w, int h) const {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Intersects a rectangle in capture-area coordinates with the area. For example, x -10, y 5, w
  // 30, h 10 on a 100 by 100 area gives 20 by 10, or 200 pixels.
  int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  if (x1 <= x0 || y1 <= y0) return 0;
  return double(x1 - x0) * double(y1 - y0);
}

void LiveCapture::State::collect_damage() {
  if (!damage) return;
  Display* d = display.get();
  // Subtracting everything (repair None) copies the accumulated damage into region and clears it,
  // so later changes raise new notifies.
  XDamageSubtract(d, damage, None, region);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(d, region, &count);
  // Root damage is in root coordinates, a window's in its own.
  int ox = target.window ? 0 : target.x, oy = target.window ? 0 : target.y;
  // Overlapping rectangles are counted twice; grab caps the resulting fraction at 1.
  for (int i = 0; i < count; ++i) changed_area += clipped_area(rects[i].x - ox, rects[i].y - oy, rects[i].width, rects[i].height);
  if (rects) XFree(rects);
}

bool LiveCapture::State::poll_cursor() {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display.get());
  if (!cursor) return false;
  // The cursor's top left in capture-area coordinates: the pointer position minus the hotspot,
  // minus the area's origin.
  std::pair<int, int> at{cursor->x - cursor->xhot - target.x, cursor->y - cursor->yhot - target.y};
  // A new position or a new cursor_serial (the shape changed) counts as a move, and so does the
  // first sighting.
  bool moved = !cursor_at || *cursor_at != at || cursor->cursor_serial != cursor_serial;
  if (moved) {
    // Both the old and the new cursor rectangles count as changed, because the old spot must be
    // repainted without the cursor.
    if (cursor_at) changed_area += clipped_area(cursor_at->first, cursor_at->second, cursor_w, cursor_h);
    changed_area += clipped_area(at.first, at.second, cursor->width, cursor->height);
    cursor_at = at;
    cursor_serial = cursor->cursor_serial;
    cursor_w = cursor->width;
    cursor_h = cursor->height;
  }
  XFree(cursor);
  return moved;
}

void LiveCapture::State::draw_cursor(XFixesCursorImage* cursor) {
  int left = cursor->x - cursor->xhot - target.x, top = cursor->y - cursor->yhot - target.y;
  auto* base = reinterpret_cast<std::uint8_t*>(image->data);
  for (int cy = 0; cy < cursor->height; ++cy) {
    int y = top + cy;
    if (y < 0 || y >= height) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      int x = left + cx;
      if (x < 0 || x >= width) continue;
      // Premultiplied ARGB, one pixel in each long.
      auto p = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      unsigned a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* px = base + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line) + x * 4;
      unsigned inv = 255 - a;
      // Over-compositing with premultiplied colour: dst = src + dst × (255 − a) / 255. For
      // example, a 128, src 64 and dst 200 give 64 + 99 = 163. The fourth byte is left as grabbed.
      px[0] = static_cast<std::uint8_t>((p & 0xff) + px[0] * inv / 255);
      px[1] = static_cast<std::uint8_t>(((p >> 8) & 0xff) + px[1] * inv / 255);
      px[2] = static_cast<std::uint8_t>(((p >> 16) & 0xff) + px[2] * inv / 255);
    }
  }
}

void LiveCapture::State::grab(Steady::time_point started) {
  Display* d = display.get();
  int x = target.window ? 0 : target.x, y = target.window ? 0 : target.y;
  if (!XShmGetImage(d, drawable, image, x, y, AllPlanes)) {
    display.sync_had_error();
    if (target.window) {
      lost = true;  // the window went away under the grab
      return;
    }
    // A failure to read the root is reported through on_fail. A vanished window is only marked
    // lost, so a later MapNotify can revive it.
    if (on_fail) on_fail("the screen couldn\u2019t be read");
    lost = true;
    return;
  }
  if (target.cursor) {
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(d)) {
      draw_cursor(cursor);
      XFree(cursor);
    }
  }
  double area = std::max(double(width) * double(height), 1.0);
  // The changed fraction: 207360 changed pixels of a 1920 by 1080 area give 0.1, and a full frame
  // counts as 1. The max with 1 above avoids dividing by zero.
  double changed = full ? 1.0 : std::min(changed_area / area, 1.0);
  full = false;
  changed_area = 0;
  // The pixels stay in the shared image, which the next grab overwrites, so on_frame must copy
  // anything it keeps.
  on_frame(LiveFrame{reinterpret_cast<const std::uint8_t*>(image->data), width, height,
                     static_cast<std::size_t>(image->bytes_per_line), changed, started});
}

void LiveCapture::State::wait(std::optional<Steady::duration> timeout) {
  Display* d = display.get();
  // Requests are flushed before sleeping. Events that Xlib has already read into its queue would
  // not wake poll, so they are handled at once.
  XFlush(d);
  if (XPending(d)) return;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake.get(), POLLIN, 0}};
  // To the microsecond: whole milliseconds, rounded up, made each frame up to 1 ms late.
  timespec ts{};
  if (timeout) {
    auto us = std::max<std::int64_t>(std::chrono::ceil<std::chrono::microseconds>(*timeout).count(), 0);
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>(us % 1000000 * 1000);
  }
  ppoll(fds, 2, timeout ? &ts : nullptr, nullptr);
  // Reading the eventfd resets its counter, so several wakes collapse into one and the next ppoll
  // can block.
  if (fds[1].revents & POLLIN) {
    std::uint64_t n;
    [[maybe_unused]] auto r = read(wake.get(), &n, sizeof n);
  }
}

}  // namespace pelorin::x11
