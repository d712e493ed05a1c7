/*
 * Maps each Answer to its printed word and exit status (ok 0, denied 1, unavailable 2), and picks
 * the reason from the program arguments.
 */
#include "helpers/touchid/owner_check.h"

namespace pelorin::touchid {

std::string_view answer_word(Answer answer) {
  switch (answer) {
    case Answer::ok: return "ok";
    case Answer::denied: return "denied";
    case Answer::unavailable: break;
  }
  return "unavailable";
}

int answer_status(Answer answer) {
  switch (answer) {
    case Answer::ok: return 0;
    case Answer::denied: return 1;
    case Answer::unavailable: break;
  }
  return 2;
}

std::optional<std::string> reason_from(const std::vector<std::string>& args) {
  if (args.empty()) return std::string(kDefaultReason);
  // An empty first argument gives no reason; arguments after the first are never read.
  if (args[0].empty()) return std::nullopt;
  return args[0];
}

}  // namespace pelorin::touchid
