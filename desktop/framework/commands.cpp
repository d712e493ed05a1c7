// Routing of bridge calls and the framework's own commands.
#include <gtk/gtk.h>

#include <memory>

#include "common/json.h"
#include "common/thread.h"
#include "desktop/framework/app_impl.h"
#include "desktop/framework/bridge.h"
#include "desktop/framework/main_thread.h"

namespace pelorin::framework {

namespace {

// Replies for run_builtin: ok carries a value, null by default; fail carries a refusal text and a
// null value.
CommandReply ok(Json value = nullptr) { return CommandReply{true, std::move(value), {}}; }
CommandReply fail(std::string text) { return CommandReply{false, nullptr, std::move(text)}; }

// The monitor in the camelCase shape pages read: position, size, the work area as its own position
// and size, and the scale factor.
Json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"workArea", {{"position", {{"x", m.work_x}, {"y", m.work_y}}},
                        {"size", {{"width", m.work_width}, {"height", m.work_height}}}}},
          {"scaleFactor", m.scale}};
}

// Nullopt when the key is missing, not a number or outside ±1e6; the bound keeps the int cast in
// range, and the cast truncates toward zero, so 12.9 gives 12 and -3.7 gives -3.
std::optional<int> int_arg(const Json& args, const char* key) {
  const Json* v = json::member(args, key);
  if (!v) return std::nullopt;
  auto d = json::as_number(*v);
  if (!d || *d < -1e6 || *d > 1e6) return std::nullopt;
  return static_cast<int>(*d);
}

// Starts a window-manager move from the pointer's current screen position, as if the primary
// button were pressed there; with no display, seat or pointer it does nothing.
void begin_move(WindowEntry& entry) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(entry.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace

// The access callback decides per command and caller; without one every command is refused. App
// commands answer later from their own thread, while builtins and refusals answer before this
// returns.
void App::Impl::handle_call(WindowEntry& entry, std::string_view command, const Json& args, Answer answer) {
  CallSite site = bridge::call_site_for(entry.label, entry.committed_url);
  Access access = config.access ? config.access(command, site) : Access::refused;
  if (access == Access::app_command) {
    run_app_command(std::move(site), std::string(command), args, std::move(answer));
    return;
  }
  answer(access == Access::allowed ? run_builtin(entry, command, args) : fail(bridge::not_allowed_text(command)));
}

// Application commands may block for long (copying the app, child processes,
// connection attempts). Each runs on a thread of its own, so that windows
// keep painting and later calls are taken meanwhile; its reply goes back to
// the main thread, where WebKit takes it.
void App::Impl::run_app_command(CallSite site, std::string command, Json args, Answer answer) {
  // Shared so that the failure branch below can still answer after body, which holds its own
  // reference, has been handed to start_detached.
  auto reply_on_main = std::make_shared<Answer>(std::move(answer));
  auto body = [this, site = std::move(site), command = std::move(command), args = std::move(args), reply_on_main] {
    std::optional<CommandReply> reply;
    // No invoke callback, or a nullopt from it, means the command is unknown and gets the
    // not-found text.
    if (config.invoke) reply = config.invoke(*app, site, command, args);
    CommandReply out = reply ? std::move(*reply) : fail(bridge::not_found_text(command));
    // The worker never calls the answer itself; it posts the reply to the main thread.
    run_on_main([reply_on_main, out = std::move(out)]() mutable { (*reply_on_main)(std::move(out)); });
  };
  // A truthy result means the thread did not start, and the caller is answered at once with the
  // error's message.
  if (auto error = thread::start_detached("", 0, std::move(body))) {
    (*reply_on_main)(fail("couldn't start the command: " + error.message()));
  }
}

// Framework commands, matched by exact name in order; each replies before returning, and an
// unmatched name gets the not-found text.
CommandReply App::Impl::run_builtin(WindowEntry& entry, std::string_view command, const Json& args) {
  App& a = *app;
  const std::string& label = entry.label;
  if (command == "plugin:event|listen") {
    auto event = json::get_string(args, "event");
    if (!event || event->empty()) return fail("missing event name");
    // Ids come from one counter shared by all windows, so each listen gets a fresh id, which the
    // page keeps for unlisten.
    std::uint64_t id = next_listener_id++;
    entry.page_listens[*event].insert(id);
    return ok(id);
  }
  if (command == "plugin:event|unlisten") {
    auto event = json::get_string(args, "event");
    const Json* id = json::member(args, "id");
    auto n = id ? json::as_integer<std::uint64_t>(*id) : std::nullopt;
    // Always ok: an unknown event or id erases nothing, though operator[] leaves an empty set
    // behind for an event never listened to.
    if (event && n) entry.page_listens[*event].erase(*n);
    return ok();
  }
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    auto event = json::get_string(args, "event");
    if (!event || event->empty()) return fail("missing event name");
    const Json* payload = json::member(args, "payload");
    // A missing payload is delivered as null.
    Json value = payload ? *payload : Json(nullptr);
    if (command == "plugin:event|emit") {
      // emit passes no target; emit_to passes the target label and fails when there is none.
      deliver(*event, value, nullptr);
    } else {
      auto target = json::get_string(args, "target");
      if (!target) return fail("missing target");
      deliver(*event, value, &*target);
    }
    return ok();
  }
  // The comma operator runs the window call and then returns ok().
  if (command == "plugin:window|show") return a.show(label), ok();
  if (command == "plugin:window|hide") return a.hide(label), ok();
  if (command == "plugin:window|set_position") {
    auto x = int_arg(args, "x"), y = int_arg(args, "y");
    if (!x || !y) return fail("set_position needs x and y");
    a.set_position(label, {*x, *y});
    return ok();
  }
  if (command == "plugin:window|set_size") {
    auto w = int_arg(args, "width"), h = int_arg(args, "height");
    // Zero or negative sizes are refused, as are the missing or out-of-range values that int_arg
    // turns into nullopt.
    if (!w || !h || *w <= 0 || *h <= 0) return fail("set_size needs a positive width and height");
    a.set_size(label, {*w, *h});
    return ok();
  }
  if (command == "plugin:window|outer_position") {
    // value_or answers (0, 0) rather than an error when no position is known.
    auto p = a.outer_position(label).value_or(Position{});
    return ok({{"x", p.x}, {"y", p.y}});
  }
  if (command == "plugin:window|outer_size" || command == "plugin:window|inner_size") {
    auto s = a.outer_size(label).value_or(Size{});
    return ok({{"width", s.width}, {"height", s.height}});
  }
  // 1.0 when no scale factor is known.
  if (command == "plugin:window|scale_factor") return ok(a.scale_factor(label).value_or(1.0));
  if (command == "plugin:window|current_monitor") {
    auto m = a.current_monitor(label);
    return ok(m ? monitor_json(*m) : Json(nullptr));
  }
  if (command == "plugin:window|primary_monitor") {
    auto m = a.primary_monitor();
    return ok(m ? monitor_json(*m) : Json(nullptr));
  }
  if (command == "plugin:window|available_monitors") {
    Json list = Json::array();
    for (const auto& m : a.monitors()) list.push_back(monitor_json(m));
    return ok(list);
  }
  if (command == "plugin:window|is_visible") return ok(a.is_visible(label).value_or(false));
  if (command == "plugin:window|is_minimized") return ok(a.is_minimized(label).value_or(false));
  // Maximized and fullscreen come from the entry's own fields, not from a GTK query.
  if (command == "plugin:window|is_maximized") return ok(entry.maximized);
  if (command == "plugin:window|is_fullscreen") return ok(entry.fullscreen);
  if (command == "plugin:window|is_focused") return ok(static_cast<bool>(gtk_window_is_active(entry.window)));
  if (command == "plugin:window|title") {
    const char* title = gtk_window_get_title(entry.window);
    return ok(title ? title : "");
  }
  if (command == "plugin:window|start_dragging") return begin_move(entry), ok();
  if (command == "plugin:window|internal_toggle_maximize") {
    // A fixed-size window ignores the toggle that a double-click on a drag region asks for; the
    // reply is ok either way.
    if (gtk_window_get_resizable(entry.window)) {
      entry.maximized ? gtk_window_unmaximize(entry.window) : gtk_window_maximize(entry.window);
    }
    return ok();
  }
  if (command == "plugin:app|name") return ok(config.product_name);
  if (command == "plugin:app|version") return ok(config.version);
  if (command == "plugin:app|identifier") return ok(config.identifier);
  return fail(bridge::not_found_text(command));
}

}  // namespace pelorin::framework
