// The capture's NV12 pictures, reused: a picture of 1920x1080 is 3 MB, and a
// fresh one for every frame costs its zeroing and page faults on top of the
// conversion. A picture is handed out again only once nobody else holds it
// (the pacer and the encoder have let go), so a picture in use is never written.
//
// Used on one thread (the capture's); the holders may drop theirs on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "helpers/remote/stream/stream_capture.h"

namespace pelorin::remote::stream {

class PicturePool {
 public:
  // At most this many pictures are kept: the pacer's newest, the one being
  // encoded and the one being made are the most in use at once.
  static constexpr std::size_t kKept = 4;

  // A w x h picture nobody else holds; its pixels are those of an earlier picture (or zero).
  std::shared_ptr<Nv12Image> take(int w, int h) {
    for (auto& p : kept_) {
      if (p.use_count() != 1) continue;
      // Pairs with the release of the holder's last reference: its reads are over.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (p->width != w || p->height != h) *p = Nv12Image::sized(w, h);
      return p;
    }
    auto fresh = std::make_shared<Nv12Image>(Nv12Image::sized(w, h));
    if (kept_.size() < kKept) kept_.push_back(fresh);
    return fresh;
  }

 private:
  std::vector<std::shared_ptr<Nv12Image>> kept_;
};

}  // namespace pelorin::remote::stream
