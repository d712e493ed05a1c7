// Whether stream input may be posted, asked for every input message: the
// session's accessibility is on (the one-shot operations' notion too). The
// answer is a D-Bus round trip to the accessibility bus launcher: milliseconds
// on a loaded machine, or, when the launcher hangs, its whole time-out. The
// caller, the connection's reader thread, must not wait for that, or credits
// and stop would wait behind every pointer move. So the question is asked on
// a queue of its own, one question at a time: when the latest answer is a no
// or older than kTrustReuse, a call asks again and waits at most kTrustWait
// for the answer (so accessibility turned on lets the very next message
// through); while a question is still on its way, calls take the latest
// answer at once. Until the first answer, the answer is the one the session
// started with (its hello's).
//
// Threads: the caller on any one thread; the questions on `asking`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "helpers/common/clock.h"
#include "helpers/common/serial_queue.h"

namespace pelorin::remote::stream {

inline constexpr std::chrono::milliseconds kTrustReuse{500};
inline constexpr std::chrono::milliseconds kTrustWait{100};

class TrustCheck {
 public:
  // `asking` must outlive the check's last question; `first` is the answer until one comes.
  TrustCheck(std::function<bool()> ask, helpers::Clock& clock, helpers::TaskQueue& asking, bool first)
      : ask_(std::move(ask)), clock_(clock), asking_(asking), yes_(first), answered_at_(clock.now()) {}
  bool operator()();

 private:
  std::function<bool()> ask_;
  helpers::Clock& clock_;
  helpers::TaskQueue& asking_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool yes_;
  helpers::Clock::time_point answered_at_;
  bool asked_ = false;  // a question is on its way
};

}  // namespace pelorin::remote::stream
