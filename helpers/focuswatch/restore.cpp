#include "helpers/focuswatch/restore.h"

#include <filesystem>
#include <memory>
#include <string>


namespace pelorin::focuswatch {
namespace {

constexpr std::string_view kOwnDesktopBundle = "app.pelorin.desktop";
constexpr std::string_view kOwnDesktopFolder = "Pelorin.app";

// A process id from a request: a JSON integer within the signed 32-bit range.
std::optional<std::int32_t> pidValue(const json::Json& v) {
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
  std::optional<std::int32_t> front() { return frontPid(desktop); }
  bool targetFront() { return front() == request.target; }
  bool intruderFront() { return request.intruder > 0 && front() == request.intruder; }
  std::optional<AppInfo> intruderApp() {
    if (request.intruder <= 0) return std::nullopt;
    return desktop.application(request.intruder);
  }
  bool intruderIsOwnDesktop(const std::optional<AppInfo>& app) {
    if (!app) return false;
    if (app->bundle) return *app->bundle == kOwnDesktopBundle;
    return app->path && std::filesystem::path(*app->path).filename() == kOwnDesktopFolder;
  }
};

using ChainPtr = std::shared_ptr<Chain>;

void after(const ChainPtr& c, std::chrono::milliseconds delay, void (*step)(const ChainPtr&)) {
  c->queue.post_after(delay, [c, step] { step(c); });
}

void step4(const ChainPtr& c) { c->reply(!c->intruderFront(), "hidden"); }

void step3(const ChainPtr& c) {
  if (!c->intruderFront()) {
    c->reply(!c->intruderFront(), "hide");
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
  if (c->targetFront()) {
    c->reply(true, "activate");
    return;
  }
  auto intruder = c->intruderApp();
  if (c->request.noHide || c->intruderIsOwnDesktop(intruder)) {
    c->desktop.activate(c->request.target);
    after(c, kAfterActivate, [](const ChainPtr& c) { c->reply(c->targetFront(), "activate"); });
    return;
  }
  if (intruder && c->intruderFront()) {
    c->desktop.hide(c->request.intruder);
    after(c, kAfterHide, step2);
    return;
  }
  c->reply(false, std::nullopt);
}

}  // namespace

std::optional<RestoreRequest> parseRestoreRequest(std::string_view line) {
  auto body = json::parse<json::Json>(line);
  if (!body || !body->is_object()) return std::nullopt;
  const json::Json* restore = json::member(*body, "restore");
  if (!restore) return std::nullopt;
  auto target = pidValue(*restore);
  if (!target) return std::nullopt;
  RestoreRequest request{.target = *target};
  if (const json::Json* intruder = json::member(*body, "intruder"); intruder && intruder->is_number_integer()) {
    auto pid = pidValue(*intruder);
    if (!pid) return std::nullopt;
    request.intruder = *pid;
  }
  if (auto noHide = json::get_bool(*body, "noHide")) request.noHide = *noHide;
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
  if (!c->intruderFront()) {
    c->reply(false, "moot");
    return;
  }
  desktop.activate(request.target);
  after(c, kAfterActivate, step1);
}

}  // namespace pelorin::focuswatch
