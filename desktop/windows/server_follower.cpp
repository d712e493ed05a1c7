#include "desktop/windows/server_follower.h"

#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/server/portfinder.h"
#include "desktop/server/server_supervisor.h"
#include "desktop/server/page_access.h"
#include "desktop/windows/parker.h"

namespace pelorin::desktop {

namespace {

// The path, query and fragment of a server page's URL, beginning with "/".
std::string page_rest(std::string_view url) {
  constexpr std::string_view kScheme = "http://127.0.0.1:";
  auto rest = url.substr(kScheme.size());
  auto end = rest.find_first_of("/?#");
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
}

// Unparked by the supervisor's report of a server's end; a report that comes
// while the follower works is kept for its next park.
Parker& follower_parker() {
  static Parker parker;
  return parker;
}

// One pass on the main thread: the windows' pages, the moves, and for each
// moved window the ticket's new origin before the new page loads.
void follow_on_main(framework::App& app, ServerFollower& follower, const std::optional<std::string>& base) {
  std::vector<ShownPage> shown;
  for (auto& label : app.window_labels()) shown.push_back({label, app.url(label).value_or("")});
  for (const auto& move : follower.moves(shown, base)) {
    app.set_init_script(move.label, page_init_script_for(move.ticket_base, make_launch_ticket()));
    app.navigate(move.label, move.url);
  }
}

}  // namespace

bool ServerFollower::pass_due(const std::optional<std::string>& base) const {
  return !passed_ || recheck_ || base != last_base_ || (base && !parked_.empty());
}

std::vector<PageMove> ServerFollower::moves(const std::vector<ShownPage>& windows,
                                            const std::optional<std::string>& base) {
  recheck_ = !passed_ || base != last_base_;
  passed_ = true;
  last_base_ = base;
  std::vector<PageMove> out;
  std::map<std::string, std::string> parked;
  for (const auto& window : windows) {
    auto waiting = parked_.find(window.label);
    if (is_absolute_server_url(window.url)) {
      if (is_server_page(window.url, base)) continue;
      if (base) {
        out.push_back({window.label, *base + page_rest(window.url), base});
      } else {
        out.push_back({window.label, start_page_, std::nullopt});
        parked[window.label] = page_rest(window.url);
      }
    } else if (waiting != parked_.end() && window.url == start_page_) {
      // Sent to the start page earlier; it goes back once a server is proved.
      if (base) {
        out.push_back({window.label, *base + waiting->second, base});
      } else {
        parked.insert(*waiting);
      }
    }
  }
  // Windows that are gone or show something else now are forgotten.
  parked_ = std::move(parked);
  return out;
}

void start_server_follower(framework::App& app) {
  on_server_ended([] { follower_parker().unpark(); });
  spawn_detached_or_die("", [&app] {
    ServerFollower follower(framework::app_url("index.html"));
    bool server_ended = false;
    for (;;) {
      // After the server's end the lookup is made afresh; otherwise the stored
      // answer the pollers keep serves.
      auto base = server_base_url(server_ended ? std::chrono::milliseconds::zero() : kServerPortMaxAge);
      if (follower.pass_due(base)) {
        framework::call_on_main([&] { return follow_on_main(app, follower, base), true; });
      }
      server_ended = follower_parker().park_for(kFollowInterval);
    }
  });
}

}  // namespace pelorin::desktop
