// Authenticator backed by PAM: the current user's own account, through the
// fixed service "app.pelorin.touchid" (a system without that service file gets
// PAM's "other" service). Nothing in the program's environment or arguments can
// name another service or user.
#pragma once

#include <string>

#include "helpers/touchid/owner_check.h"

namespace pelorin::touchid {

inline constexpr const char* kPamService = "app.pelorin.touchid";

class PamAuthenticator : public Authenticator {
 public:
  explicit PamAuthenticator(std::string user) : user_(std::move(user)) {}
  bool available() override;
  bool authenticate(Prompt& prompt) override;

 private:
  std::string user_;
};

// The name of the user this process runs as (from its real user id), or "".
std::string current_user_name();

}  // namespace pelorin::touchid
