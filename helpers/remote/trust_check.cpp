#include "helpers/remote/trust_check.h"

namespace pelorin::remote::stream {

bool TrustCheck::operator()() {
  auto now = clock_.now();
  if (yes_at_ && now - *yes_at_ < kTrustReuse) return true;
  yes_at_.reset();
  if (!ask_()) return false;
  yes_at_ = now;
  return true;
}

}  // namespace pelorin::remote::stream
