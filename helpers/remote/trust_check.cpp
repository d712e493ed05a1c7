#include "helpers/remote/trust_check.h"

namespace pelorin::remote::stream {

bool TrustCheck::operator()() {
  std::unique_lock lock(mutex_);
  if (asked_ || (yes_ && clock_.now() - answered_at_ < kTrustReuse)) return yes_;
  asked_ = true;
  asking_.post([this] {
    const bool yes = ask_();
    std::lock_guard answer(mutex_);
    yes_ = yes;
    answered_at_ = clock_.now();
    asked_ = false;
    answered_.notify_all();
  });
  answered_.wait_for(lock, kTrustWait, [this] { return !asked_; });
  return yes_;
}

}  // namespace pelorin::remote::stream
