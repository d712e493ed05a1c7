#include "desktop/notify/service_presence.h"

namespace pelorin::desktop {

std::optional<bool> ServicePresence::owner_came() {
  std::lock_guard lock(mutex_);
  owned_ = ever_owned_ = true;
  return true;
}

std::optional<bool> ServicePresence::owner_left() {
  std::lock_guard lock(mutex_);
  owned_ = false;
  if (!ever_owned_ || pending_asks_ > 0) return std::nullopt;
  return false;
}

void ServicePresence::ask_sent() {
  std::lock_guard lock(mutex_);
  ++pending_asks_;
}

std::optional<bool> ServicePresence::ask_answered(bool answered) {
  std::lock_guard lock(mutex_);
  if (pending_asks_ > 0) --pending_asks_;
  return answered || owned_;
}

bool ServicePresence::owned() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

}  // namespace pelorin::desktop
