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
  // How the window comes back when the hold ends.
  enum class Back {
    hidden,     // it stays hidden (also when it was not held)
    as_it_was,  // shown, as it was when first held: nothing was asked since
    asked,      // shown, as the last request made while it was held asked
  };

  // Holds a window that is `visible` now. Holding a held window changes
  // nothing: it is hidden only because of the hold, so it keeps what it is to
  // get back.
  void hold(bool visible) {
    if (back_) return;
    back_ = visible;
    asked_ = false;
  }
  bool held() const { return back_.has_value(); }
  // A show (true) or hide (false) request: true when it is to be carried out
  // now; while held it only changes what the window gets back.
  bool take(bool show) {
    if (!back_) return true;
    back_ = show;
    asked_ = true;
    return false;
  }
  // Ends the hold.
  Back release() {
    if (!std::exchange(back_, std::nullopt).value_or(false)) return Back::hidden;
    return asked_ ? Back::asked : Back::as_it_was;
  }

 private:
  std::optional<bool> back_;
  bool asked_ = false;
};

}  // namespace pelorin::framework
