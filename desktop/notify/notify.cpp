/*
 * Ties the notification service, the server poller and the answer exchange together. start gets
 * the service, whose answers flow to report_answer, then runs the poller on a detached thread with
 * ServerPollerHost. That host sends server requests with the launch ticket, posts notes with
 * categories from categories_, and hands permission requests to the main thread through post_main.
 * Each answer goes back to the server through exchange_answer on a thread of its own.
 */
#include "desktop/notify/notify.h"

#include "desktop/detached_thread.h"
#include "desktop/server/http_client.h"
#include "desktop/notify/notify_poller.h"
#include "desktop/notify/notify_service.h"
#include "desktop/system_paths.h"
#include "platform/apps/bundle.h"

namespace pelorin::desktop {
namespace {

std::optional<std::string> request_with_ticket(std::string_view method, std::string_view path,
                                               const HttpHeader& header, std::string_view body) {
  return http_request(method, path, {header}, body);
}

}  // namespace

// The poller's world: the server with the launch ticket, the notification
// service, the permission words, and the main thread for permission requests.
class Notifications::ServerPollerHost final : public NotifyPollerHost {
 public:
  explicit ServerPollerHost(Notifications& owner) : owner_(owner) {}
  void refresh_settings() override { owner_.service_->refresh_settings(); }
  std::string authorization_word() override { return desktop::authorization_word(); }
  std::string alert_style_word() override { return desktop::alert_style_word(); }
  std::string microphone_word() override { return desktop::microphone_word(); }
  std::optional<std::string> get(const std::string& path) override {
    return http_request("GET", path, {{"x-pelorin-window", owner_.ticket_}}, "");
  }
  void ask(const std::string& name) override {
    // Without a post_main hook the request is dropped. The queued lambda holds a raw pointer to
    // the owner, which lives for the whole process.
    if (!owner_.hooks_.post_main) return;
    (void)owner_.hooks_.post_main([owner = &owner_, name] { owner->request_permission(name); });
  }
  void post(const NativeNote& note) override {
    // Each note takes a category for its actions from categories_, and remove gives back the
    // categories of the removed ids.
    owner_.service_->post(note, owner_.categories_.use(note.id, note.actions));
  }
  void remove(const std::vector<std::string>& note_ids) override {
    owner_.service_->remove(note_ids);
    for (const auto& id : note_ids) owner_.categories_.release(id);
  }

 private:
  Notifications& owner_;
};

bool running_from_bundle() {
  auto exe = own_executable_path();
  auto bundle = exe ? apps::bundle_folder(*exe) : std::nullopt;
  // True only when the executable lies in a bundle folder and that bundle's info names an
  // identifier.
  return bundle && apps::read_bundle_info(*bundle).identifier;
}

Notifications::Notifications(NotifyHooks hooks, std::string ticket)
    : hooks_(std::move(hooks)), ticket_(std::move(ticket)) {}

void Notifications::start() {
  service_ = &freedesktop_notifications([this](NotifyAnswer answer) { report_answer(std::move(answer)); },
                                        hooks_.apply_settings);
  service_->refresh_settings();
  spawn_detached_or_die("", [this] {
    ServerPollerHost host(*this);
    run_poller(host);
  });
}

void Notifications::request_permission(const std::string& name) {
  if (name == "notifications") {
    service_->refresh_settings();
  } else if (name == "microphone") {
    // There is no prompt to show: the sound server is either reachable or not.
    (void)microphone_status();
  }
}

void Notifications::report_answer(NotifyAnswer answer) {
  // The window is brought forward only when both hooks exist; the answer is reported to the server
  // either way.
  if (answer.action == "open" && hooks_.post_main && hooks_.show_main) (void)hooks_.post_main(hooks_.show_main);
  spawn_detached_or_die(
      "", [this, answer = std::move(answer)] { (void)exchange_answer(request_with_ticket, answer, ticket_); });
}

}  // namespace pelorin::desktop
