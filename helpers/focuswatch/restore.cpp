#include "helpers/focuswatch/restore.h"

#include <filesystem>
#include <memory>
#include <string>


namespace pelorin::focuswatch {
namespace {

constexpr std::string_view kOwnDesktopBundle = "app.pelorin.desktop";
constexpr std::string_view kOwnDesktopFolder = "Pelorin.app";

// A process id from a request: a JSON integer within the signed 32-bit range.
std::optional<std::int32_t> pid_value(const json::Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return json::as_integer<std::int32_t>(v);
}

struct Chain {
  RestoreRequest request;
  Desktop& desktop;
  helpers::TaskQueue& queue;
  Emit emit;

  void reply(bool ok, std::optional<std::string_view> how) {
    json::Json line = {{"t", "restored"}, {"pid", request.target}, {"ok", ok}};
    if (how) line["how"] = std::string(*how);
    emit(line);
  }
  std::optional<std::int32_t> front() { return front_pid(desktop); }
  bool target_front() { return front() == request.target; }
  bool intruder_front() { return request.intruder > 0 && front() == request.intruder; }
  std::optional<AppInfo> intruder_app() {
    if (request.intruder <= 0) return std::nullopt;
    return desktop.application(request.intruder);
  }
  bool intruder_is_own_desktop(const std::optional<AppInfo>& app) {
    if (!app) return false;
    if (app->bundle) return *app->bundle == kOwnDesktopBundle;
    return app->path && std::filesystem::path(*app->path).filename() == kOwnDesktopFolder;
  }
};

using ChainPtr = std::shared_ptr<Chain>;

void after(const ChainPtr& c, std::chrono::milliseconds delay, void (*step)(const ChainPtr&)) {
  c->queue.post_after(delay, [c, step] { step(c); });
}

void step4(const ChainPtr& c) { c->reply(!c->intruder_front(), "hidden"); }

void step3(const ChainPtr& c) {
  if (!c->intruder_front()) {
    c->reply(!c->intruder_front(), "hide");
    return;
  }
  c->desktop.hide(c->request.intruder);
  after(c, kAfterSecondHide, step4);
}

void step2(const ChainPtr& c) {
  c->desktop.unhide(c->request.intruder);
  after(c, kAfterUnhide, step3);
}

void step1(const ChainPtr& c) {
  if (c->target_front()) {
    c->reply(true, "activate");
    return;
  }
  auto intruder = c->intruder_app();
  if (c->request.no_hide || c->intruder_is_own_desktop(intruder)) {
    c->desktop.activate(c->request.target);
    after(c, kAfterActivate, [](const ChainPtr& c) { c->reply(c->target_front(), "activate"); });
    return;
  }
  if (intruder && c->intruder_front()) {
    c->desktop.hide(c->request.intruder);
    after(c, kAfterHide, step2);
    return;
  }
  c->reply(false, std::nullopt);
}

}  // namespace

std::optional<RestoreRequest> parse_restore_request(std::string_view line) {
  auto body = json::parse<json::Json>(line);
  if (!body || !body->is_object()) return std::nullopt;
  const json::Json* restore = json::member(*body, "restore");
  if (!restore) return std::nullopt;
  auto target = pid_value(*restore);
  if (!target) return std::nullopt;
  RestoreRequest request{.target = *target};
  if (const json::Json* intruder = json::member(*body, "intruder"); intruder && intruder->is_number_integer()) {
    auto pid = pid_value(*intruder);
    if (!pid) return std::nullopt;
    request.intruder = *pid;
  }
  if (auto no_hide = json::get_bool(*body, "noHide")) request.no_hide = *no_hide;
  return request;
}

void restore(const RestoreRequest& request, Desktop& desktop, helpers::TaskQueue& queue, Emit emit) {
  auto c = std::make_shared<Chain>(Chain{request, desktop, queue, std::move(emit)});
  // Process ids below 1 name no application (0 and -1 would mean groups of
  // processes to the kernel), so they never reach the desktop.
  if (request.target <= 0 || !desktop.application(request.target)) {
    c->reply(false, std::nullopt);
    return;
  }
  if (!c->intruder_front()) {
    c->reply(false, "moot");
    return;
  }
  desktop.activate(request.target);
  after(c, kAfterActivate, step1);
}

}  // namespace pelorin::focuswatch
