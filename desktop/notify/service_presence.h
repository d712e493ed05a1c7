// Whether the notification service answers, from the two things that tell:
// the bus's reports on the owner of the service's name, and the answers to the
// asks that make the bus start a service that has none. A bus that starts the
// service on first use reports "no owner" while the start is still under way,
// so that report alone never says the service is missing: the pending ask's
// answer does. Any thread may use it.
#pragma once

#include <mutex>
#include <optional>

namespace pelorin::desktop {

class ServicePresence {
 public:
  // Each event gives the verdict to store (true: a service answers), or none
  // when the stored one stays as it is.

  // The name got an owner: that owner is the service.
  std::optional<bool> owner_came();
  // The name has no owner. Counts only when it had one before (the name
  // watch's first report is no news) and no ask is pending (the bus may be
  // starting a service for it).
  std::optional<bool> owner_left();
  // An ask was sent to the service's name while it had no owner.
  void ask_sent();
  // That ask was answered, or failed (no service, or none within the time).
  // A failure while the name has an owner (it came as the ask timed out) does
  // not count against the owner.
  std::optional<bool> ask_answered(bool answered);

  bool owned() const;

 private:
  mutable std::mutex mutex_;
  bool owned_ = false;
  bool ever_owned_ = false;
  int pending_asks_ = 0;
};

}  // namespace pelorin::desktop
