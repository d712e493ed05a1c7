// What the tray shows for the server's note-taking state, what its menu items
// and the application menu's entry do, and the poller that keeps the tray in
// step with the server. No GTK here: the tray and the pill window are reached
// through the host interfaces, so tests run the logic on doubles.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelorin::desktop {

using Json = nlohmann::json;

inline constexpr const char* kTrayId = "pelorin";
inline constexpr const char* kTrayTooltip = "Pelorin";
inline constexpr const char* kDefaultTrayLabel = "Not taking notes";
inline constexpr const char* kAppSettingsId = "app-settings";

// The tray's whole look for one state reply (a value that is not an object,
// or members of the wrong type, take the defaults).
struct TrayLook {
  bool active_icon = false;
  std::string title;  // "⚠" or empty (no title)
  std::string tooltip;
  std::string status_text;
  bool status_enabled = false;
  std::string toggle_text;
  bool toggle_enabled = true;
  std::string pause_text;
  bool pause_enabled = false;
  bool operator==(const TrayLook&) const = default;
};

TrayLook tray_look(const Json& state);
// The look before any reply has been applied.
TrayLook initial_tray_look();

// What a menu choice does: show window `main` first (when asked), then POST
// `path` with `body`; or exit with code 0.
struct MenuChoice {
  bool show_main = false;
  std::string path;  // empty: no request
  std::string body;
  bool quit = false;
  bool operator==(const MenuChoice&) const = default;
};

MenuChoice tray_menu_choice(std::string_view id);
MenuChoice app_menu_choice(std::string_view id);

// What the tray poller needs from the world.
class TrayPollerHost {
 public:
  virtual ~TrayPollerHost() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual bool server_is_up() = 0;
  // GET /api/pill/tray; none when the request failed.
  virtual std::optional<std::string> get_tray_state() = 0;
  // Builds the pill window on the main thread when it is missing; true when
  // the pill exists afterwards.
  virtual bool create_pill() = 0;
  // Applies a state on the main thread (queued, in order).
  virtual void apply_tray_state(const Json& state) = 0;
};

// The tray poller, one step at a time. The pill is asked for once the server
// answers (or after the 5-minute wait); a pill that could not be made then,
// for lack of a server, is asked for again on later polls until it exists once.
// A pill that existed is never made again.
class TrayPoller {
 public:
  explicit TrayPoller(TrayPollerHost& host) : host_(host) {}
  // Up to 600 rounds of 500 ms until the server answers, then the first pill request.
  void wait_for_server();
  // One poll: the state applied when its text differs from the last one, then a 2-s sleep.
  void poll_once();
  [[noreturn]] void run();

 private:
  TrayPollerHost& host_;
  std::string last_;
  bool pill_made_ = false;
};

}  // namespace pelorin::desktop

namespace pelorin::desktop {

// How a menu choice is carried out: `show_main` runs before the request is
// queued, so that window `main` is up when the server reacts.
struct MenuActions {
  std::function<void()> show_main;
  std::function<void(std::string path, std::string body)> post;
  std::function<void()> quit;
};
void carry_out(const MenuChoice& choice, const MenuActions& actions);

}  // namespace pelorin::desktop
