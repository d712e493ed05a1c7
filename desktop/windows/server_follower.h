// Windows follow the server. A window showing a page of the server
// (http://127.0.0.1:{port}/...) keeps it only while that port is proved to be
// this user's server: when the server comes back on another port the window
// goes to the same page there, and while no server is proved it shows the
// start page and goes back to its page once one is. A page left on a port
// the server has left would keep asking whoever listens there next (another
// user, who would also serve its scripts).
//
// Threads: ServerFollower is used by one thread at a time; the follower thread
// looks the server up and hands each pass over the windows to the main thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

// A window and the page it shows (its committed URL).
struct ShownPage {
  std::string label;
  std::string url;
};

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
  explicit ServerFollower(std::string start_page) : start_page_(std::move(start_page)) {}

  // Whether the windows need a look now that the server's address is `base`
  // ("http://127.0.0.1:{port}", none: no server proved): on the first call,
  // when the address changed since the last pass, once more on the pass after
  // that (a window may have been built with the address just before it
  // changed), and while windows wait on the start page for a server that is
  // now proved.
  bool pass_due(const std::optional<std::string>& base) const;

  // The moves for `windows` with the server at `base`; remembers which windows
  // it sends to the start page and what they showed.
  std::vector<PageMove> moves(const std::vector<ShownPage>& windows, const std::optional<std::string>& base);

 private:
  std::string start_page_;
  bool passed_ = false;
  bool recheck_ = false;
  std::optional<std::string> last_base_;
  std::map<std::string, std::string> parked_;  // label -> the path, query and fragment it showed
};

// How often the follower thread looks the server up when nothing wakes it.
inline constexpr std::chrono::milliseconds kFollowInterval{1000};

// Starts the follower thread for `app`'s windows; the supervisor's report of a
// server's end wakes it at once. Main thread, once.
void start_server_follower(framework::App& app);

}  // namespace pelorin::desktop
