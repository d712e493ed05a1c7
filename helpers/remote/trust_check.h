// Whether stream input may be posted, asked for every input message: the
// session's accessibility is on (the one-shot operations' notion too). The
// answer is a D-Bus round trip to the accessibility bus, milliseconds on a
// loaded machine, and the reader thread asks it for every pointer move. So a
// yes is reused for kTrustReuse; a no is asked afresh each time, so input
// works as soon as accessibility is turned on.
//
// Threads: one caller at a time (the connection's reader thread).
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "helpers/common/clock.h"

namespace pelorin::remote::stream {

inline constexpr std::chrono::milliseconds kTrustReuse{500};

class TrustCheck {
 public:
  TrustCheck(std::function<bool()> ask, helpers::Clock& clock) : ask_(std::move(ask)), clock_(clock) {}
  bool operator()();

 private:
  std::function<bool()> ask_;
  helpers::Clock& clock_;
  std::optional<helpers::Clock::time_point> yes_at_;  // when the last yes was asked
};

}  // namespace pelorin::remote::stream
