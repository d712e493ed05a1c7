// The shell's start: composing the application from its context, the setup
// hook and the rest of start-up.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "desktop/context/app_context.h"
#include "desktop/framework/app.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

using ContextBuilder = std::function<std::expected<AppContext, std::string>(EmbeddedPageSet)>;

// The program entry: returns the exit status (0 after a hand-over to the
// running instance, 101 when the context or the application cannot be built).
int desktop_main(int argc, char** argv, const ContextBuilder& build_context);

std::expected<void, std::string> setup_app(framework::App& app, LaunchFlags flags);
void finish_setup(framework::App& app);
void finish_setup_once(framework::App& app);

// The application layer's view of the context: page lookup and access check.
// A call from a page that is not app-local is refused unless the page is one
// of the server at `server_base` ("http://127.0.0.1:{port}", none: no server),
// asked at each such call.
using ServerBaseLookup = std::function<std::optional<std::string>()>;
framework::PageLookup page_lookup_for(const PageSource& pages);
framework::AccessCheck access_check_for(const AccessAuthority& authority, ServerBaseLookup server_base);

}  // namespace pelorin::desktop
