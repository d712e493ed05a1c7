#include "helpers/signin/signin_flow.h"

#include "helpers/signin/signin_rules.h"

namespace pelorin::signin {

void SigninFlow::start() {
  if (!host_.startSession()) {
    host_.finish(2, std::nullopt);
    return;
  }
  sessionStarted_ = true;
}

void SigninFlow::sessionEnded(SessionEnd end, const std::string& callback) {
  if (end == SessionEnd::callback) {
    // A callback is printed even after a close; one that would not stay one
    // line is a failure, never printed.
    if (printableAsLine(callback)) host_.finish(0, callback);
    else host_.finish(2, std::nullopt);
    return;
  }
  if (closedByServer_) host_.finish(3, std::nullopt);
  else host_.finish(end == SessionEnd::userCancelled ? 1 : 2, std::nullopt);
}

void SigninFlow::close() {
  closedByServer_ = true;
  if (!sessionStarted_) {
    host_.finish(3, std::nullopt);
    return;
  }
  host_.cancelSession();
  host_.after(kCloseGrace, [this] { host_.finish(3, std::nullopt); });
}

}  // namespace pelorin::signin
