/*
 * Turns the server's tray-state reply into a TrayLook, maps menu ids to MenuChoice requests, runs
 * the TrayPoller loop over a TrayPollerHost, and carries out a choice through MenuActions. All of
 * it works on values and host calls only, which is what lets the test drive it with a fake host.
 * The poller first waits for the server and asks for the pill once. After that, each poll retries
 * the pill while none has ever been made, applies the reply only when its text has changed, and
 * sleeps 2 s.
 */
#include "desktop/windows/tray_logic.h"

#include "common/json.h"

namespace pelorin::desktop {

TrayLook initial_tray_look() {
  TrayLook look;
  look.status_text = kDefaultTrayLabel;
  look.toggle_text = "Take notes now";
  look.pause_text = "Pause";
  return look;
}

TrayLook tray_look(const Json& value) {
  // Missing or wrongly typed members take these defaults.
  std::string state = json::get_string(value, "state").value_or("idle");
  std::string label = json::get_string(value, "label").value_or(kDefaultTrayLabel);
  bool warn = json::get_bool(value, "warn").value_or(false);
  bool unlock = json::get_bool(value, "unlock").value_or(false);

  TrayLook look = initial_tray_look();
  // Case-sensitive: "Recording" gets the idle look.
  look.active_icon = state == "recording" || state == "paused";
  look.title = warn ? "\u26a0" : "";
  // For example, label "Rec" gives "Pelorin · Rec".
  look.tooltip = std::string(kTrayTooltip) + " \u00b7 " + label;
  look.status_text = label;
  look.status_enabled = unlock;
  if (state == "recording" || state == "paused") {
    look.toggle_text = "Stop and write up";
    look.pause_text = state == "paused" ? "Resume" : "Pause";
    look.pause_enabled = true;
  } else if (state == "ask") {
    look.toggle_text = "Take notes on this call";
  } else if (state == "writing") {
    // Writing keeps the default texts but greys out the toggle.
    look.toggle_enabled = false;
  }
  return look;
}

MenuChoice tray_menu_choice(std::string_view id) {
  if (id == "open") return {true, "/api/pill/open", R"({"raise":false})", false};
  if (id == "toggle") return {false, "/api/pill/toggle", "{}", false};
  if (id == "pause") return {false, "/api/pill/pause", "{}", false};
  if (id == "status") return {false, "/api/passwords/unlock/touch-id", "{}", false};
  if (id == "settings") return {true, "/api/pill/panel", "{}", false};
  if (id == "quit") return {false, "", "", true};
  // Unknown id: an empty choice, with no window shown, no request and no quit.
  return {};
}

MenuChoice app_menu_choice(std::string_view id) {
  if (id == kAppSettingsId) return {true, "/api/pill/settings", "{}", false};
  return {};
}

void TrayPoller::wait_for_server() {
  // At most 600 * 500 ms = 5 minutes; the pill is asked for whether or not the server ever
  // answered.
  for (int i = 0; i < 600 && !host_.server_is_up(); ++i) host_.sleep(std::chrono::milliseconds(500));
  pill_made_ = host_.create_pill();
}

void TrayPoller::poll_once() {
  // Retries only while no pill has ever been made; once pill_made_ is true it is never reset.
  if (!pill_made_ && host_.server_is_up()) pill_made_ = host_.create_pill();
  // A failed request becomes empty text. Before any reply this equals last_ and nothing is
  // applied; after a real reply it applies null, which tray_look turns into the defaults.
  std::string text = host_.get_tray_state().value_or("");
  if (text != last_) {
    last_ = text;
    // Compared as raw text, so a reply that differs only in white space is applied again.
    host_.apply_tray_state(json::parse(text).value_or(Json(nullptr)));
  }
  host_.sleep(std::chrono::seconds(2));
}

void TrayPoller::run() {
  wait_for_server();
  for (;;) poll_once();
}

}  // namespace pelorin::desktop

namespace pelorin::desktop {

void carry_out(const MenuChoice& choice, const MenuActions& actions) {
  // Quit wins over show_main and path.
  if (choice.quit) {
    actions.quit();
    return;
  }
  // show_main runs before the post is made.
  if (choice.show_main) actions.show_main();
  if (!choice.path.empty()) actions.post(choice.path, choice.body);
}

}  // namespace pelorin::desktop
