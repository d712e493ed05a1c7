#include "platform/x11/capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace pelorin::x11 {
namespace {

using PixelUse = std::function<void(const PixelView&)>;

// Hands a ZPixmap image of 32 bits per pixel to `use`; false for other formats.
bool use_pixels(XImage* xi, const PixelUse& use) {
  if (!xi || xi->bits_per_pixel != 32 || xi->byte_order != LSBFirst) return false;
  use(PixelView{reinterpret_cast<const std::uint8_t*>(xi->data), xi->width, xi->height,
                static_cast<std::size_t>(xi->bytes_per_line)});
  return true;
}

// A whole region is read through a shared segment of this size at most, a
// band of rows at a time, and gathered into one buffer. Each fresh page costs
// both the server and this process a page fault on first touch (a full screen
// at once is some 2,000 pages each side, most of the capture's time on a
// virtual machine); a small segment used again is faulted in once.
constexpr std::size_t kBandBytes = 1 << 20;

// Anonymous memory for the gathered region, on huge pages where the system
// allows them and mapped in one call rather than page by page as it is written.
class RegionBuffer {
 public:
  explicit RegionBuffer(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    (void)madvise(p, size_, MADV_HUGEPAGE);
    (void)madvise(p, size_, MADV_POPULATE_WRITE);  // a kernel without it faults as before
  }
  ~RegionBuffer() {
    if (data_) munmap(data_, size_);
  }
  RegionBuffer(const RegionBuffer&) = delete;
  RegionBuffer& operator=(const RegionBuffer&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

bool shm_capture(XDisplay& display, Drawable drawable, int x, int y, int w, int h, const PixelUse& use) {
  Display* d = display.get();
  if (!XShmQueryExtension(d)) return false;
  int screen = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* xi = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                               nullptr, &info, static_cast<unsigned>(w), 1);
  if (!xi) return false;
  if (xi->bits_per_pixel != 32 || xi->byte_order != LSBFirst) {
    XDestroyImage(xi);
    return false;  // the plain capture refuses it as well
  }
  auto stride = static_cast<std::size_t>(xi->bytes_per_line);
  int band = static_cast<int>(std::clamp<std::size_t>(kBandBytes / stride, 1, static_cast<std::size_t>(h)));
  bool ok = false;
  info.shmid = shmget(IPC_PRIVATE, stride * static_cast<std::size_t>(band), IPC_CREAT | 0600);
  if (info.shmid >= 0) {
    info.shmaddr = xi->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
      info.readOnly = False;
      RegionBuffer region(stride * static_cast<std::size_t>(h));
      if (region.data() && XShmAttach(d, &info)) {
        ok = true;
        for (int top = 0; ok && top < h; top += band) {
          xi->height = std::min(band, h - top);
          ok = XShmGetImage(d, drawable, xi, x, y + top, AllPlanes);
          if (ok) std::memcpy(region.data() + stride * static_cast<std::size_t>(top), xi->data,
                              stride * static_cast<std::size_t>(xi->height));
        }
        ok = ok && !display.sync_had_error();
        if (ok) use(PixelView{region.data(), w, h, stride});
        XShmDetach(d, &info);
        XSync(d, False);
      }
      shmdt(info.shmaddr);
    }
  }
  xi->data = nullptr;
  XDestroyImage(xi);
  display.sync_had_error();
  return ok;
}

bool plain_capture(XDisplay& display, Drawable drawable, int x, int y, int w, int h, const PixelUse& use) {
  XImage* xi = XGetImage(display.get(), drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                         ZPixmap);
  display.sync_had_error();
  if (!xi) return false;
  bool ok = use_pixels(xi, use);
  XDestroyImage(xi);
  return ok;
}

bool grab(XDisplay& display, Drawable drawable, int x, int y, int w, int h, const PixelUse& use) {
  return shm_capture(display, drawable, x, y, w, h, use) || plain_capture(display, drawable, x, y, w, h, use);
}

// Copies the pixels into an Image.
std::optional<image::Image> copied(const std::function<bool(const PixelUse&)>& capture) {
  std::optional<image::Image> out;
  capture([&](const PixelView& v) {
    out = image::Image{v.width, v.height, v.stride, {}};
    out->bgrx.assign(v.bgrx, v.bgrx + v.stride * static_cast<std::size_t>(v.height));
  });
  return out;
}

}  // namespace

bool with_root_pixels(XDisplay& display, int x, int y, int width, int height, const PixelUse& use) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + width, display.width()), y1 = std::min(y + height, display.height());
  if (x1 <= x0 || y1 <= y0) return false;
  return grab(display, display.root(), x0, y0, x1 - x0, y1 - y0, use);
}

std::optional<image::Image> capture_root(XDisplay& display, int x, int y, int width, int height) {
  return copied([&](const PixelUse& use) { return with_root_pixels(display, x, y, width, height, use); });
}

std::optional<image::Image> capture_window(XDisplay& display, Window window) {
  Display* d = display.get();
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs) || display.sync_had_error() || attrs.map_state != IsViewable)
    return std::nullopt;
  int event_base = 0, error_base = 0;
  if (XCompositeQueryExtension(d, &event_base, &error_base)) {
    Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
    bool failed = display.sync_had_error();
    if (!failed && pixmap) {
      auto img = copied([&](const PixelUse& use) {
        return plain_capture(display, pixmap, 0, 0, attrs.width, attrs.height, use);
      });
      XFreePixmap(d, pixmap);
      display.sync_had_error();
      if (img) return img;
    }
  }
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, display.root(), 0, 0, &rx, &ry, &child);
  if (display.sync_had_error()) return std::nullopt;
  return capture_root(display, rx, ry, attrs.width, attrs.height);
}

}  // namespace pelorin::x11
