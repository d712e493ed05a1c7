#include "desktop/windows/server_follower.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/server/portfinder.h"
#include "desktop/server/server_supervisor.h"
#include "desktop/server/page_access.h"
#include "desktop/windows/main_window.h"
#include "desktop/windows/popups.h"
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

// The last server page the shell asked for in each window (main thread only).
std::map<std::string, PageLoad>& page_loads() {
  static std::map<std::string, PageLoad> loads;
  return loads;
}
// Counts those loads; a load since the follower's last pass makes a pass due.
std::atomic<std::uint64_t> page_load_count{0};

void note_page_load(const std::string& label, const std::string& url, bool by_follower) {
  page_loads()[label] = {PageClock::now(), url, by_follower};
  page_load_count.fetch_add(1, std::memory_order_release);
}

// The one way a window's page changes here: the start script for `base`
// (none: no ticket for any page) before the page loads. A new status page
// has not told yet which of its parts take clicks.
bool show_page(framework::App& app, const std::string& label, const std::string& url,
               const std::optional<std::string>& base, bool by_follower) {
  if (!app.set_init_script(label, page_init_script_for(base, make_launch_ticket()))) return false;
  if (!app.navigate(label, url)) return false;
  if (label == kStatusLabel) status_window(app).on_page_refresh();
  if (base) note_page_load(label, url, by_follower);
  return true;
}

// Whether a load is under way in the window, the shell having asked for its
// page there, and it received something (or was asked) less than kLoadBound
// before `now`.
bool within_bound(const ShownPage& window, PageClock::time_point now) {
  if (!window.loading || !window.loaded) return false;
  return now - std::max(*window.loaded, window.progressed.value_or(*window.loaded)) < kLoadBound;
}

// One pass on the main thread: the windows' pages, the moves, and for each
// moved window the ticket's new origin before the new page loads.
void follow_on_main(framework::App& app, ServerFollower& follower, const std::optional<std::string>& base) {
  std::vector<std::string> labels = app.window_labels();
  std::erase_if(page_loads(), [&labels](const auto& load) {
    return std::find(labels.begin(), labels.end(), load.first) == labels.end();
  });
  std::vector<ShownPage> shown;
  for (auto& label : labels) {
    ShownPage page{label, app.url(label).value_or(""), std::nullopt, "", app.loading(label).value_or(false)};
    page.failed = app.page_failed(label).value_or(false);
    page.progressed = app.load_progressed(label);
    page.status = app.page_status(label).value_or(0);
    if (auto load = page_loads().find(label); load != page_loads().end()) {
      page.loaded = load->second.at;
      page.loaded_url = load->second.url;
    }
    shown.push_back(std::move(page));
  }
  auto moves = follower.moves(shown, base, PageClock::now());
  // A waiting window stays on its waiting page when an ask fails: it shows
  // neither the engine's error page nor an answer that is not its page.
  for (const auto& label : labels) {
    std::function<bool(unsigned)> answer_shown;
    if (follower.waiting(label)) {
      answer_shown = [page_window = follower.page_window(label)](unsigned status) {
        return is_page_answer(status, page_window);
      };
    }
    app.keep_page_on_failure(label, std::move(answer_shown));
  }
  for (const auto& move : moves) show_page(app, move.label, move.url, move.ticket_base, true);
  // A floating window stays above the others and takes the clicks over its
  // area, showing its last picture: while it waits it is hidden, then given
  // back its visibility.
  for (const auto& label : labels) app.hold_hidden(label, follower.waiting_blank(label));
}

bool load_server_page(framework::App& app, const std::string& label, std::string_view path) {
  auto base = server_base_url();
  if (!base || !app.has_window(label)) return false;
  std::string url = *base + std::string(path);
  return is_absolute_server_url(url) && show_page(app, label, url, base, false);
}

}  // namespace

bool is_page_answer(unsigned status, bool page_window) {
  if (!page_window) return status >= 200 && status < 400;
  return status >= 200 && status < 600 && status != 502 && status != 503 && status != 504;
}

bool ServerFollower::page_window(const std::string& label) const {
  return label != kMainLabel && !blank_labels_.contains(label);
}

bool ServerFollower::pass_due(const std::optional<std::string>& base) const {
  return !passed_ || recheck_ || base != last_base_ || (base && !parked_.empty()) || loads_under_way_;
}

std::string ServerFollower::waiting_page(const std::string& label) const {
  return blank_labels_.contains(label) ? kBlankPage : start_page_;
}

void ServerFollower::keep_waiting(const ShownPage& window, Parked& parked, const std::optional<std::string>& base,
                                  PageClock::time_point now, std::vector<PageMove>& out) const {
  // A load asked since it went (its way back, or a stale-page reload).
  bool asked_since = window.loading && window.loaded && *window.loaded > parked.at;
  if (!base) {
    // Undone while no server is proved; the next server is asked at once,
    // then after the first pause again.
    if (asked_since) {
      out.push_back({window.label, parked.page, std::nullopt});
      parked.at = now;
    }
    parked.next_ask = now;
    parked.pause = kAskAgainFirst;
    return;
  }
  // A load of its page on the proved server is left to finish, up to the
  // bound. One refused by the navigation guard, which looks the server up
  // afresh, failed, or under way too long is asked again once its pause is
  // over. Each ask starts from the waiting page: until its page has loaded
  // the window shows that page, not a failed one (the engine's error text,
  // the server's error body).
  if (asked_since && within_bound(window, now) && is_server_page(window.loaded_url, base)) return;
  if (window.url != parked.page) {
    out.push_back({window.label, parked.page, std::nullopt});
  } else if (now >= parked.next_ask) {
    out.push_back({window.label, *base + parked.rest, base});
    parked.next_ask = now + parked.pause;
    parked.pause = std::min<PageClock::duration>(parked.pause * 2, kAskAgainMax);
  }
}

std::vector<PageMove> ServerFollower::moves(const std::vector<ShownPage>& windows,
                                            const std::optional<std::string>& base, PageClock::time_point now) {
  recheck_ = !passed_ || base != last_base_;
  passed_ = true;
  last_base_ = base;
  loads_under_way_ = false;
  std::vector<PageMove> out;
  std::map<std::string, Parked> parked;
  for (const auto& window : windows) {
    auto waiting = parked_.find(window.label);
    bool was_waiting = waiting != parked_.end();
    loads_under_way_ |= window.loading && is_absolute_server_url(window.loaded_url);
    bool on_base = is_server_page(window.url, base);
    // The page it shows failed, an answer that means the server is not ready
    // (not the page's own answer, which a page window shows).
    bool failed = window.failed && !(window.status >= 400 && is_page_answer(window.status, page_window(window.label)));
    // The page the shell last asked for in it is of the proved server.
    bool asked_here = window.loaded && is_server_page(window.loaded_url, base);
    // That page failed, with no other load under way; or it committed and
    // has received nothing for the bound; or, the window showing nothing yet,
    // its first page was refused or has received nothing for the bound.
    bool asked_page_failed =
        asked_here && ((on_base && window.url == window.loaded_url &&
                        ((failed && !window.loading) || (window.loading && !within_bound(window, now)))) ||
                       (window.url.empty() && !within_bound(window, now)));
    if (was_waiting &&
        (window.url == waiting->second.page || window.url.empty() || (on_base && (failed || window.loading)))) {
      // Sent away earlier; it waits until its page of a proved server has
      // loaded (committed, finished and not failed).
      keep_waiting(window, parked[window.label] = waiting->second, base, now, out);
    } else if (asked_page_failed) {
      Parked& entry = parked[window.label] = {page_rest(window.loaded_url), waiting_page(window.label), now, now};
      keep_waiting(window, entry, base, now, out);
    } else if (is_absolute_server_url(window.url)) {
      if (on_base) continue;
      if (base) {
        // Following the server to its new port: a load of its page there is left to finish, up to the bound.
        if (asked_here && within_bound(window, now)) continue;
        out.push_back({window.label, *base + page_rest(window.url), base});
      } else {
        std::string page = waiting_page(window.label);
        out.push_back({window.label, page, std::nullopt});
        parked[window.label] = {page_rest(window.url), page, now, now};
      }
    }
  }
  // Windows that are gone, back, or show something else now are forgotten.
  parked_ = std::move(parked);
  return out;
}

bool create_followed_window(framework::App& app, const framework::WindowOptions& options) {
  return framework::call_on_main([&] {
           if (!app.create_window(options)) return false;
           if (is_absolute_server_url(options.url)) note_page_load(options.label, options.url, false);
           return true;
         })
      .value_or(false);
}

void start_server_follower(framework::App& app) {
  on_server_ended([] { follower_parker().unpark(); });
  spawn_detached_or_die("", [&app] {
    ServerFollower follower(framework::app_url("index.html"), {kPillLabel, kCardLabel, kHalfLabel, kStatusLabel});
    bool server_ended = false;
    std::uint64_t loads_seen = 0;
    for (;;) {
      // After the server's end the lookup is made afresh; otherwise the stored
      // answer the pollers keep serves.
      auto base = server_base_url(server_ended ? std::chrono::milliseconds::zero() : kServerPortMaxAge);
      // A page loaded since the last pass may have been loaded just before the server went.
      std::uint64_t loads = page_load_count.load(std::memory_order_acquire);
      if (follower.pass_due(base) || loads != loads_seen) {
        loads_seen = loads;
        framework::call_on_main([&] { return follow_on_main(app, follower, base), true; });
      }
      server_ended = follower_parker().park_for(kFollowInterval);
    }
  });
}

bool reload_covered(const std::optional<PageLoad>& last, PageClock::time_point since, std::string_view url,
                    bool loading) {
  return last && last->by_follower && last->at > since && (loading || url == last->url);
}

bool reload_server_page(framework::App& app, const std::string& label, std::string_view path,
                        PageClock::time_point since) {
  std::optional<PageLoad> last;
  if (auto load = page_loads().find(label); load != page_loads().end()) last = load->second;
  if (reload_covered(last, since, app.url(label).value_or(""), app.loading(label).value_or(false))) return false;
  return load_server_page(app, label, path);
}

}  // namespace pelorin::desktop
