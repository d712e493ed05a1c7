// Windows follow the server. A window showing a page of the server
// (http://127.0.0.1:{port}/...) keeps it only while that port is proved to be
// this user's server: when the server comes back on another port the window
// goes to the same page there, and while no server is proved it leaves the
// page (window `main` and the page windows for the start page, the floating
// windows for a blank page, held hidden, so that they show, send and cover
// nothing) and goes back to it once a server is proved (a floating window then
// gets back the visibility it had). A page left on a port the server has left
// would keep asking whoever listens there next (another user, who would also
// serve its scripts).
//
// A window sent away waits until its page of the proved server has loaded
// again (committed, not failed, with an HTTP status below 400, or in a page
// window the page's own answer: below): the
// navigation guard looks the server up afresh and may refuse the way back (the
// server went again since the follower's look), and a server back on its port
// may reset or fail the first requests (one killed and started again, or still
// starting); such a window stays waiting and is sent again on a later pass,
// each time after a pause twice as long as the last (from 1 s up to 15 s),
// each time from its waiting page, which it shows until its page has loaded
// (never the engine's error text or the server's error body: a waiting
// window keeps its page on failure, App::keep_page_on_failure). A window whose
// page of the proved server, asked by the shell (the first page it was built
// on, a follow to a new port, a stale-page reload), failed waits the same way.
// A load the shell asked for that has received nothing for kLoadBound,
// committed or not, is stopped and asked again; one that keeps receiving is
// left to finish. A page counts as loaded only once its load has finished (a
// page whose main resource came empty failed, App::page_failed).
//
// Three outcomes, not two: an answer that means the server is not ready (none,
// a reset, a refusal by the navigation guard, 502, 503, 504, an empty page, a
// load that stalls) makes a window wait; any other answer of the proved server
// (404, 410, 500...) is the page's own answer, which a page window (opened on
// one page of the server) shows as a browser does. Window main and the
// floating windows, whose pages always exist, wait on any failure.
//
// Every load of a server page into an existing window gives the window the
// start script for the proved server first, so the page gets the launch
// ticket; the last one asked for in each window is noted, so that a stale-page
// reload does not load a page the follower is bringing back.
//
// Threads: ServerFollower is used by one thread at a time; the follower thread
// looks the server up and hands each pass over the windows to the main thread.
// reload_server_page runs on the main thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

using PageClock = std::chrono::steady_clock;

// The page the floating windows show while no server is proved.
inline constexpr const char* kBlankPage = "about:blank";

// A window, the page it shows (its committed URL), when the shell last asked
// for a server page in it and which (the page it was built on counts; none:
// never), whether a load is under way in it (App::loading), whether the page
// it shows failed (App::page_failed), when the load under way last moved
// (App::load_progressed) and the HTTP status its page came with
// (App::page_status, 0: none).
struct ShownPage {
  std::string label;
  std::string url;
  std::optional<PageClock::time_point> loaded;
  std::string loaded_url;
  bool loading = false;
  bool failed = false;
  std::optional<PageClock::time_point> progressed;
  unsigned status = 0;
};

// The pause before a waiting window is sent back again, at first and at most.
inline constexpr std::chrono::milliseconds kAskAgainFirst{1000};
inline constexpr std::chrono::milliseconds kAskAgainMax{15000};
// How long a server page the shell asked for may be under way without
// receiving anything (App::load_progressed) before it counts as failed: well
// above a page load from the local server, which takes well under a second,
// so that only a request the server stopped answering meets it.
inline constexpr std::chrono::milliseconds kLoadBound{25000};

// Whether an HTTP answer with `status` is the page's own answer: in a page
// window, any answer (200 to 599) that does not mean the server is not ready
// (502, 503, 504); in window main or a floating window, whose pages always
// exist, only a success or a redirect (200 to 399).
bool is_page_answer(unsigned status, bool page_window);

// The last server page the shell asked for in a window: when, which, and
// whether the follower asked (bringing the window back to the server) rather
// than a stale-page reload.
struct PageLoad {
  PageClock::time_point at;
  std::string url;
  bool by_follower = false;
};

// Whether a stale-page reload of a window, due for the time after `since`, is
// covered already: the follower asked for the window's page after `since`, and
// that load has committed (the window shows `url`) or is under way (`loading`);
// one refused or failed the follower asks again. A reload's own load never
// stands in for a later reload.
bool reload_covered(const std::optional<PageLoad>& last, PageClock::time_point since, std::string_view url,
                    bool loading);

// Where a window goes, and the server whose pages get the launch ticket in it
// from then on (none: no page does).
struct PageMove {
  std::string label;
  std::string url;
  std::optional<std::string> ticket_base;
  bool operator==(const PageMove&) const = default;
};

class ServerFollower {
 public:
  // `blank_labels`: the windows that wait on the blank page rather than the start page.
  ServerFollower(std::string start_page, std::set<std::string> blank_labels)
      : start_page_(std::move(start_page)), blank_labels_(std::move(blank_labels)) {}

  // Whether the windows need a look now that the server's address is `base`
  // ("http://127.0.0.1:{port}", none: no server proved): on the first call,
  // when the address changed since the last pass, once more on the pass after
  // that (a window may have been built with the address just before it
  // changed), while windows wait for a server that is now proved, and while a
  // server page the shell asked for is loading in a window (it may fail).
  bool pass_due(const std::optional<std::string>& base) const;

  // The moves for `windows` with the server at `base` at time `now`;
  // remembers which windows it sends away and what they showed. A window
  // waits until its page of the server at `base` has loaded: while a load of
  // its page there, asked since it went (its way back or a stale-page
  // reload), is under way, for less than kLoadBound, it is left to it;
  // (the bound counting from the last time it received anything);
  // otherwise it is sent back, at once on the first pass that finds the
  // server and then after a pause that doubles with each ask (kAskAgainFirst
  // to kAskAgainMax), each time from its waiting page (a window showing
  // anything else goes there first). A pass that
  // finds no server starts every waiting window's pauses afresh. A window
  // showing a failed page of the server at `base` that the shell asked for in
  // it (the page's own answer in a page window is no failure), the page it
  // asked for committed but receiving nothing for kLoadBound, or nothing yet
  // where the first page the shell asked for was refused or has received
  // nothing for kLoadBound, waits from then on as if sent away.
  std::vector<PageMove> moves(const std::vector<ShownPage>& windows, const std::optional<std::string>& base,
                              PageClock::time_point now);

  // Whether window `label` waits on the blank page (sent away, not back yet).
  bool waiting_blank(const std::string& label) const {
    return blank_labels_.contains(label) && parked_.contains(label);
  }
  // Whether window `label` waits (sent away, not back yet).
  bool waiting(const std::string& label) const { return parked_.contains(label); }
  // Whether window `label` is a page window: neither window main nor a
  // floating window (is_page_answer).
  bool page_window(const std::string& label) const;

 private:
  struct Parked {
    std::string rest;  // the path, query and fragment it showed
    std::string page;  // where it waits
    PageClock::time_point at;
    PageClock::time_point next_ask;              // no way back asked before this
    PageClock::duration pause = kAskAgainFirst;  // after the next ask
  };
  std::string waiting_page(const std::string& label) const;
  // One pass over a waiting window: sends it back (when due and on its
  // waiting page) or to its waiting page (showing anything else; with no
  // server proved, when a load is under way).
  void keep_waiting(const ShownPage& window, Parked& parked, const std::optional<std::string>& base,
                    PageClock::time_point now, std::vector<PageMove>& out) const;

  std::string start_page_;
  std::set<std::string> blank_labels_;
  bool passed_ = false;
  bool recheck_ = false;
  bool loads_under_way_ = false;
  std::optional<std::string> last_base_;
  std::map<std::string, Parked> parked_;
};

// How often the follower thread looks the server up when nothing wakes it.
inline constexpr std::chrono::milliseconds kFollowInterval{1000};

// Builds a window with `options` (App::create_window); a first page of the
// server counts as a page the shell asked for in it, so that the follower
// asks for it again when it fails or never answers. Any thread.
bool create_followed_window(framework::App& app, const framework::WindowOptions& options);

// Starts the follower thread for `app`'s windows; the supervisor's report of a
// server's end wakes it at once. Main thread, once.
void start_server_follower(framework::App& app);

// A stale-page reload: loads `path` (beginning with "/") of the server proved
// now into the existing window `label`, its start script set for that server
// first, unless the follower's return covers it (reload_covered); false
// (nothing done) when covered, when no server is proved or the window is
// missing. Main thread.
bool reload_server_page(framework::App& app, const std::string& label, std::string_view path,
                        PageClock::time_point since);

}  // namespace pelorin::desktop
