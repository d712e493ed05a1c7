// Owner confirmation: the reason shown, the answer word and exit status, and
// the run of one check through an authenticator and a prompt.
//
// Threads: the program's main thread starts the check and then runs the
// prompt's event loop. The authenticator runs on a worker thread so that the
// prompt stays live (Cancel answers at once, even while a check is slow).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::touchid {

enum class Answer { ok, denied, unavailable };

std::string_view answer_word(Answer answer);
int answer_status(Answer answer);

inline constexpr std::string_view kDefaultReason = "unlock Pelorin Passwords";

// The reason from the arguments after the program name: the first, or the
// default without one. An empty first argument gives none (no prompt can show it).
std::optional<std::string> reason_from(const std::vector<std::string>& args);

// One question of the authentication conversation.
struct Question {
  std::string text;
  bool secret = true;  // the answer is not shown while typed
};

// The user-facing side of a check. Every call comes from the authenticator's
// worker thread; an implementation hands them to its own loop.
class Prompt {
 public:
  virtual ~Prompt() = default;
  // Writes the user's answer into `answer` (which the caller wipes after use)
  // and returns true; false when the user cancelled.
  virtual bool ask(const Question& question, std::string& answer) = 0;
  virtual void tell(const std::string& message) = 0;
};

// The check of the current user, run on a worker thread: true when the user
// proved to be the owner. `prompt` is used for every question.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual bool available() = 0;
  virtual bool authenticate(Prompt& prompt) = 0;
};

}  // namespace pelorin::touchid
