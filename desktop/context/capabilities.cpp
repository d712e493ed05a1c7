#include "desktop/context/access_authority.h"

namespace pelorin::desktop {

// Server pages are addressed as http://127.0.0.1:<port>/...; the port is found
// at run time, so the pattern admits any port. Windows only ever navigate to
// the server's own origin (the shell's navigation guard), which is what keeps
// other local services' pages out of these windows.
namespace {
constexpr const char* kServerPages = "http://127.0.0.1:*/*";
}

std::vector<CapabilityDecl> app_capabilities() {
  return {
      {"card-window", {"card"}, true, {kServerPages}, {"core:event:default"}},
      {"main-window",
       {"main", "placement"},
       true,
       {},
       {"core:default", "core:window:allow-start-dragging", "core:window:allow-internal-toggle-maximize"}},
      {"pill-window",
       {"pill"},
       true,
       {kServerPages},
       {"core:event:default", "core:window:allow-current-monitor", "core:window:allow-hide",
        "core:window:allow-outer-position", "core:window:allow-scale-factor", "core:window:allow-set-position",
        "core:window:allow-set-size", "core:window:allow-show", "core:window:allow-start-dragging"}},
      {"status-window",
       {"status"},
       true,
       {kServerPages},
       {"core:event:default", "core:window:allow-current-monitor", "core:window:allow-outer-position",
        "core:window:allow-scale-factor", "core:window:allow-set-position", "core:window:allow-set-size",
        "core:window:allow-start-dragging"}},
      {"window-drag",
       {"half", "main"},
       true,
       {kServerPages},
       {"core:window:allow-start-dragging", "core:window:allow-internal-toggle-maximize"}},
  };
}

}  // namespace pelorin::desktop
