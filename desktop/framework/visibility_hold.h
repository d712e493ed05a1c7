// A window held hidden: it stays unmapped whatever is asked of it until the
// hold ends, and then gets the visibility it had when first held, as changed
// by the shows and hides asked meanwhile (a request queued by its last page,
// or by a poller, still counts; it only waits).
#pragma once

#include <optional>
#include <utility>

namespace pelorin::framework {

class VisibilityHold {
 public:
  // Holds a window that is `visible` now. Holding a held window changes
  // nothing: it is hidden only because of the hold, so it keeps what it is to
  // get back.
  void hold(bool visible) {
    if (!back_) back_ = visible;
  }
  bool held() const { return back_.has_value(); }
  // A show (true) or hide (false) request: true when it is to be carried out
  // now; while held it only changes what the window gets back.
  bool take(bool show) {
    if (!back_) return true;
    back_ = show;
    return false;
  }
  // Ends the hold: the visibility to give back; none when it was not held.
  std::optional<bool> release() { return std::exchange(back_, std::nullopt); }

 private:
  std::optional<bool> back_;
};

}  // namespace pelorin::framework
