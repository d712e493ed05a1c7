// Which windows share a web process.
//
// Every window's view would otherwise start a web process of its own, and each
// costs tens of MiB at rest (the engine, its heap, the GL driver it loads).
// Windows whose pages come from one web origin (the shell's server pages:
// the main window, pill, card, status and half windows) run in one web
// process instead. Pages of different origins, app-local pages included, keep
// processes apart. Sharing a process does not share anything else: each view
// keeps its own content manager (bridge handler and scripts), and the bridge
// judges each call by its own view's label and committed page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::framework {

// The web origin ("http://127.0.0.1:4580") of an http or https URL, with the
// scheme and host in lower case; none for any other URL.
std::optional<std::string> shared_process_key(std::string_view url);

}  // namespace pelorin::framework
