#include "helpers/signin/signin_flow.h"

#include "helpers/signin/signin_rules.h"

namespace pelorin::signin {

void SigninFlow::start() {
  if (!host_.start_session()) {
    host_.finish(2, std::nullopt);
    return;
  }
  session_started_ = true;
}

void SigninFlow::session_ended(SessionEnd end, const std::string& callback) {
  if (end == SessionEnd::callback) {
    // A callback is printed even after a close; one that would not stay one
    // line is a failure, never printed.
    if (printable_as_line(callback)) host_.finish(0, callback);
    else host_.finish(2, std::nullopt);
    return;
  }
  if (closed_by_server_) host_.finish(3, std::nullopt);
  else host_.finish(end == SessionEnd::user_cancelled ? 1 : 2, std::nullopt);
}

void SigninFlow::close() {
  closed_by_server_ = true;
  if (!session_started_) {
    host_.finish(3, std::nullopt);
    return;
  }
  host_.cancel_session();
  host_.after(kCloseGrace, [this] { host_.finish(3, std::nullopt); });
}

}  // namespace pelorin::signin
