#include "desktop/notify/notify.h"

#include <fstream>
#include <sstream>

#include "desktop/detached_thread.h"
#include "desktop/server/http_client.h"
#include "desktop/notify/notify_poller.h"
#include "desktop/notify/notify_service.h"
#include "desktop/notify/permissions.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {
namespace {

// Set once by start_notifications before the poller starts; read without a lock afterwards.
NotifyHooks g_hooks;
std::string g_ticket;
CategoryRegistry g_categories;

std::optional<std::string> request_with_ticket(std::string_view method, std::string_view path,
                                               const HttpHeader& header, std::string_view body) {
  return http_request(method, path, {header}, body);
}

void report_answer(NotifyAnswer answer) {
  if (answer.action == "open" && g_hooks.post_main && g_hooks.show_main) (void)g_hooks.post_main(g_hooks.show_main);
  spawn_detached_or_die("", [answer = std::move(answer)] { (void)exchange_answer(request_with_ticket, answer, g_ticket); });
}

NotificationService& service() { return freedesktop_notifications(report_answer); }

void post_note(NotificationService& to, const NativeNote& note) {
  to.post(note, g_categories.use(note.id, note.actions));
}

// The poller's world: the server with the launch ticket, the notification
// service, the permission words, and the main thread for permission requests.
class ServerPollerHost final : public NotifyPollerHost {
 public:
  void refresh_settings() override { service().refresh_settings(); }
  std::string authorization_word() override { return desktop::authorization_word(); }
  std::string alert_style_word() override { return desktop::alert_style_word(); }
  std::string microphone_word() override { return desktop::microphone_word(); }
  std::optional<std::string> get(const std::string& path) override {
    return http_request("GET", path, {{"x-pelorin-window", g_ticket}}, "");
  }
  void ask(const std::string& name) override {
    if (g_hooks.post_main) (void)g_hooks.post_main([name] { request_permission(name); });
  }
  void post(const NativeNote& note) override { post_note(service(), note); }
  void remove(const std::vector<std::string>& note_ids) override {
    service().remove(note_ids);
    for (const auto& id : note_ids) g_categories.release(id);
  }
};

}  // namespace

bool running_from_bundle() {
  auto exe = own_executable_path();
  if (!exe) return false;
  auto macos = exe->parent_path();
  auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      contents.parent_path().extension() != ".app") {
    return false;
  }
  std::ifstream plist(contents / "Info.plist");
  std::stringstream text;
  text << plist.rdbuf();
  const std::string s = text.str();
  auto key = s.find("<key>CFBundleIdentifier</key>");
  if (key == std::string::npos) return false;
  auto open = s.find("<string>", key);
  auto close = open == std::string::npos ? open : s.find("</string>", open);
  return close != std::string::npos && close > open + 8;
}

void start_notifications(NotifyHooks hooks, std::string ticket) {
  g_hooks = std::move(hooks);
  g_ticket = std::move(ticket);
  service().refresh_settings();
  spawn_detached_or_die("", [] {
    ServerPollerHost host;
    run_poller(host);
  });
}

void request_permission(const std::string& name) {
  if (name == "notifications") {
    service().refresh_settings();
  } else if (name == "microphone") {
    // There is no prompt to show: the sound server is either reachable or not.
    (void)microphone_status();
  }
}

}  // namespace pelorin::desktop
