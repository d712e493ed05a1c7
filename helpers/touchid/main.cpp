// app.pelorin.touchid [reason]: asks the user at this display to confirm that
// they own the account, and prints "ok", "denied" or "unavailable".
#include <gtk/gtk.h>
#include <unistd.h>

#include "common/files.h"
#include "common/thread.h"
#include "helpers/common/exit.h"
#include "helpers/common/quiet_stderr.h"
#include "helpers/touchid/dialog_prompt.h"
#include "helpers/touchid/owner_check.h"
#include "helpers/touchid/pam_authenticator.h"

namespace {

using pelorin::touchid::Answer;

// The worker may still be inside the authentication: end without unwinding it.
[[noreturn]] void finish(Answer answer) {
  std::string line = std::string(pelorin::touchid::answer_word(answer)) + "\n";
  (void)pelorin::files::write_all(STDOUT_FILENO, line);
  pelorin::helpers::exit_now(pelorin::touchid::answer_status(answer));
}

}  // namespace

int main(int argc, char** argv) {
  pelorin::helpers::quiet_stderr();
  auto reason = pelorin::touchid::reason_from(std::vector<std::string>(argv + 1, argv + argc));
  if (!reason) finish(Answer::unavailable);
  pelorin::touchid::PamAuthenticator authenticator(pelorin::touchid::current_user_name());
  if (!gtk_init_check(&argc, &argv) || !authenticator.available()) finish(Answer::unavailable);

  pelorin::touchid::DialogPrompt prompt(*reason, [] { finish(Answer::denied); });
  auto started = pelorin::thread::start_detached("pelorin-owner-check", 512 * 1024, [&] {
    bool ok = authenticator.authenticate(prompt);
    g_idle_add(
        [](gpointer ok) -> gboolean { finish(ok ? Answer::ok : Answer::denied); },
        ok ? GINT_TO_POINTER(1) : nullptr);
  });
  if (started) finish(Answer::unavailable);
  gtk_main();
  finish(Answer::denied);
}
