// app.pelorin.signin --url <address> [--scheme <scheme>] [--title <text>]:
// shows the sign-in page and prints the callback address it redirects to.
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

#include "common/thread.h"
#include "helpers/common/args.h"
#include "helpers/common/exit.h"
#include "helpers/common/quiet_stderr.h"
#include "helpers/signin/signin_flow.h"
#include "helpers/signin/web_signin.h"

namespace {

// Reads standard input until a "close" line or its end, then calls the
// sign-in off on the main loop.
void read_standard_input(pelorin::signin::SigninFlow* flow) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    bool close = false;
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string_view line = std::string_view(pending).substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);  // CR LF ends a line as LF does
      close = close || pelorin::signin::is_close_line(line);
      pending.erase(0, nl + 1);
    }
    if (close) break;
    if (pending.size() > 65536) pending.clear();  // no line that long can be "close"
  }
  g_idle_add(
      [](gpointer flow) -> gboolean {
        static_cast<pelorin::signin::SigninFlow*>(flow)->close();
        return G_SOURCE_REMOVE;
      },
      flow);
}

}  // namespace

int main(int argc, char** argv) {
  // The helper writes nothing on standard error; what the libraries would
  // write there goes nowhere.
  pelorin::helpers::quiet_stderr();
  auto args = pelorin::helpers::argv_strings(argc, argv);
  auto options = pelorin::signin::parse_signin_options(args);
  if (!options) pelorin::helpers::exit_now(2);
  if (!gtk_init_check(&argc, &argv)) pelorin::helpers::exit_now(2);

  pelorin::signin::WebSignin host(*options, pelorin::signin::signin_data_folder());
  pelorin::signin::SigninFlow flow(host);
  host.set_flow(&flow);
  g_idle_add(
      [](gpointer flow) -> gboolean {
        static_cast<pelorin::signin::SigninFlow*>(flow)->start();
        return G_SOURCE_REMOVE;
      },
      &flow);
  if (pelorin::thread::start_detached("pelorin-stdin", 256 * 1024, [&flow] { read_standard_input(&flow); })) {
    pelorin::helpers::exit_now(2);
  }
  gtk_main();
  pelorin::helpers::exit_now(2);
}
