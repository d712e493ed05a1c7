/*
 * Grants a turn unless a held ask is younger than the pause; release clears the hold.
 */
#include "desktop/notify/ask_pacing.h"

namespace pelorin::desktop {

bool AskPacing::take_turn(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (held_since_ && now - *held_since_ < pause_) return false;
  held_since_ = now;
  return true;
}

void AskPacing::release() {
  std::lock_guard lock(mutex_);
  held_since_.reset();
}

}  // namespace pelorin::desktop
