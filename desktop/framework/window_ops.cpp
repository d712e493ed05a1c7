// The window operations of App, callable from any thread: each runs on the
// main thread against the window of its label.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/main_thread.h"

namespace pelorin::framework {

namespace {

// What `op` answers of the window labelled `label`, read on the main thread as
// with_window does; none when there is no such window.
template <typename R, typename F>
std::optional<R> query_window(App::Impl* impl, const std::string& label, F op) {
  // call_on_main answers with an optional around this lambda's optional, and
  // value_or(std::nullopt) flattens the two. So "no answer from the main thread" and "no window
  // with this label" both come back to the caller as the same none.
  return call_on_main([impl, label, op]() -> std::optional<R> {
           WindowEntry* entry = impl->find(label);
           if (!entry) return std::nullopt;
           return op(*entry);
         })
      .value_or(std::nullopt);
}

}  // namespace

bool App::create_window(const WindowOptions& options) {
  // build_window runs on the main thread. The result is false for an empty label, for a label
  // already in use, or when call_on_main gives no answer.
  return call_on_main([impl = impl_.get(), options] { return impl->build_window(options); }).value_or(false);
}

bool App::has_window(const std::string& label) {
  // Off the main thread, the labels set is read under labels_mutex instead of waiting on the main
  // thread. build_window adds a label to that set only after the entry is in windows, and
  // on_destroyed removes it only after the entry is erased. So another thread sees a window only
  // while the map holds it.
  if (on_main_thread()) return impl_->find(label) != nullptr;
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels.contains(label);
}

std::vector<std::string> App::window_labels() {
  return call_on_main([impl = impl_.get()] {
           std::vector<std::string> labels;
           // Labels come out in the windows map's own iteration order.
           for (auto& [label, entry] : impl->windows) labels.push_back(label);
           return labels;
         })
      .value_or(std::vector<std::string>{});
}

bool App::show(const std::string& label) {
  return with_window(impl_.get(), label, [](WindowEntry& e) { show_entry(e); });
}

bool App::hide(const std::string& label) {
  return with_window(impl_.get(), label, [](WindowEntry& e) {
    // Hiding drops any pending placement along with the hold, so a later show starts without them.
    e.hold.take(false);
    e.place_on_map.reset();
    gtk_widget_hide(GTK_WIDGET(e.window));
  });
}

bool App::focus(const std::string& label) {
  return with_window(impl_.get(), label, [](WindowEntry& e) {
    // The same hold check as show_entry: when it refuses, the window is neither presented nor
    // focused. Focus-on-map is turned back on here because build_window turned it off for windows
    // created unfocused.
    if (!e.hold.take(true)) return;
    gtk_window_set_focus_on_map(e.window, TRUE);
    gtk_window_present(e.window);
    gtk_widget_grab_focus(GTK_WIDGET(e.view));
  });
}

bool App::unminimize(const std::string& label) {
  // Asks the window manager to restore the window; the minimized flag changes only when on_state
  // sees the new state.
  return with_window(impl_.get(), label, [](WindowEntry& e) { gtk_window_deiconify(e.window); });
}

// Destroying the widget emits "destroy", and on_destroyed then erases this entry and may ask the
// app to exit if it was the last window. After this call e no longer exists.
bool App::destroy(const std::string& label) {
  return with_window(impl_.get(), label, [](WindowEntry& e) { gtk_widget_destroy(GTK_WIDGET(e.window)); });
}

std::optional<bool> App::is_visible(const std::string& label) {
  return query_window<bool>(impl_.get(), label, [](WindowEntry& e) {
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(e.window)));
  });
}

std::optional<bool> App::is_minimized(const std::string& label) {
  return query_window<bool>(impl_.get(), label, [](WindowEntry& e) { return e.minimized; });
}

std::optional<bool> App::is_focused(const std::string& label) {
  return query_window<bool>(impl_.get(), label,
                            [](WindowEntry& e) { return static_cast<bool>(gtk_window_is_active(e.window)); });
}

bool App::set_position(const std::string& label, Position p) {
  // Coordinates go to the window manager as given; outer_position reports what GTK then knows.
  return with_window(impl_.get(), label, [p](WindowEntry& e) { gtk_window_move(e.window, p.x, p.y); });
}

bool App::set_size(const std::string& label, Size s) {
  return with_window(impl_.get(), label, [s](WindowEntry& e) {
    // A zero or negative width or height leaves the window as it is.
    if (s.width <= 0 || s.height <= 0) return;
    // A window that is not resizable and not yet shown takes its default size when it is mapped.
    gtk_window_set_default_size(e.window, s.width, s.height);
    gtk_window_resize(e.window, s.width, s.height);
  });
}

std::optional<Position> App::outer_position(const std::string& label) {
  return query_window<Position>(impl_.get(), label, [](WindowEntry& e) {
    Position p;
    gtk_window_get_position(e.window, &p.x, &p.y);
    return p;
  });
}

std::optional<Size> App::outer_size(const std::string& label) {
  return query_window<Size>(impl_.get(), label, [](WindowEntry& e) {
    Size s;
    gtk_window_get_size(e.window, &s.width, &s.height);
    return s;
  });
}

std::optional<double> App::scale_factor(const std::string& label) {
  return query_window<double>(impl_.get(), label, [](WindowEntry& e) {
    // GTK's scale factor is a whole number, for example 2 on a doubled display, handed back as a
    // double.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(e.window)));
  });
}

bool App::set_title(const std::string& label, const std::string& title) {
  return with_window(impl_.get(), label, [title](WindowEntry& e) { gtk_window_set_title(e.window, title.c_str()); });
}

bool App::navigate(const std::string& label, const std::string& url) {
  return with_window(impl_.get(), label, [url](WindowEntry& e) {
    // Under way from the ask on (App::loading), before the engine reports its start.
    e.stop_body_read();
    e.body_checked = false;
    // progressed restarts at the request, so load_progressed measures the new load from here
    // rather than from the old page's last progress.
    e.progressed = std::chrono::steady_clock::now();
    webkit_web_view_load_uri(e.view, url.c_str());
  });
}

bool App::set_init_script(const std::string& label, const std::string& script) {
  return with_window(impl_.get(), label, [script](WindowEntry& e) {
    e.options.init_script = script;
    // Removing all scripts also removes the bridge scripts, so add_page_scripts puts those back
    // before the new init script. Scripts inject at document start, so the change reaches the next
    // document loaded, not the page shown now.
    webkit_user_content_manager_remove_all_scripts(e.content);
    add_page_scripts(e.content, e.options.init_script);
  });
}

std::optional<std::string> App::url(const std::string& label) {
  // Empty until the first load commits. A load that has not committed yet leaves the previous
  // address.
  return query_window<std::string>(impl_.get(), label, [](WindowEntry& e) { return e.committed_url; });
}

std::optional<bool> App::loading(const std::string& label) {
  return query_window<bool>(impl_.get(), label, [](WindowEntry& e) {
    // Loading lasts while the main resource is being read back, or while the engine loads and the
    // page has not been checked. For example, a non-http page never starts a read, so it stops
    // counting once the engine finishes. An http page with status 500 is marked failed at commit
    // and is never read.
    return e.body_read || (webkit_web_view_is_loading(e.view) && !e.body_checked);
  });
}

std::optional<bool> App::page_failed(const std::string& label) {
  // Set at commit for an http status outside 200 to 399 or for a status of 0; also set for a load
  // cut short after commit or for an empty main resource.
  return query_window<bool>(impl_.get(), label, [](WindowEntry& e) { return e.page_failed; });
}

std::optional<unsigned> App::page_status(const std::string& label) {
  // 0 for non-http pages and for the engine's own error pages.
  return query_window<unsigned>(impl_.get(), label, [](WindowEntry& e) { return e.status; });
}

std::optional<std::chrono::steady_clock::time_point> App::load_progressed(const std::string& label) {
  return query_window<std::chrono::steady_clock::time_point>(impl_.get(), label,
                                                             [](WindowEntry& e) { return e.progressed; });
}

bool App::keep_page_on_failure(const std::string& label, std::function<bool(unsigned status)> answer_shown) {
  // refuse_answer and on_load_failed consult this function. Passing an empty function turns the
  // behaviour off again.
  return with_window(impl_.get(), label,
                     [answer_shown = std::move(answer_shown)](WindowEntry& e) { e.answer_shown = answer_shown; });
}

bool App::eval(const std::string& label, const std::string& script) {
  return with_window(impl_.get(), label, [script](WindowEntry& e) {
    // Runs without a callback: the script's result and any error are discarded. A length of -1
    // means the script text ends at its NUL.
    webkit_web_view_evaluate_javascript(e.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the heap callback made in evaluate, so it is deleted once it has run.
  std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
      static_cast<std::function<void(std::optional<std::string>)>*>(data));
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  std::optional<std::string> text;
  if (value) {
    // undefined has no JSON text, so it is reported as null. A failed call, or a value that cannot
    // convert to JSON, gives none.
    if (jsc_value_is_undefined(value)) {
      text = "null";
    } else if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
    g_object_unref(value);
  }
  (*done)(text);
}

}  // namespace

void App::evaluate(const std::string& label, const std::string& body,
                   std::function<void(std::optional<std::string>)> done) {
  run_on_main([impl = impl_.get(), label, body, done = std::move(done)]() mutable {
    WindowEntry* entry = impl->find(label);
    if (!entry) {
      done(std::nullopt);
      return;
    }
    // body is run as a function body with no arguments. done is called once, on the main thread:
    // here via evaluated, or above with none when no window exists.
    webkit_web_view_call_async_javascript_function(
        entry->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, evaluated,
        new std::function<void(std::optional<std::string>)>(std::move(done)));
  });
}

namespace {

// A task that runs at most once, whichever of its triggers comes first (main thread).
struct OnceTask {
  std::function<void()> task;
  void run() {
    if (!task) return;
    // The task is moved out and the member cleared before the call. A trigger that fires during
    // the task, or any later one, then finds nothing to run.
    auto taken = std::move(task);
    task = nullptr;
    taken();
  }
};

}  // namespace

void App::after_first_load(const std::string& label, std::function<void()> task, std::chrono::milliseconds limit) {
  run_on_main([impl = impl_.get(), label, task = std::move(task), limit]() mutable {
    WindowEntry* entry = impl->find(label);
    // With no such window, or after the first load has finished, the task runs at once instead of
    // being queued.
    if (!entry || entry->first_load_done) {
      task();
      return;
    }
    // Three triggers share the task: the first finished load, the window's destruction (both
    // through after_first_load), and the timeout. Whichever fires first runs the task, and the
    // others find it empty.
    auto once = std::make_shared<OnceTask>(OnceTask{std::move(task)});
    entry->after_first_load.push_back([once] { once->run(); });
    // A negative limit is clamped to 0 and fires on an early main-loop pass. The timer is not
    // cancelled when a load runs the task first. Its heap shared_ptr copy keeps the OnceTask alive
    // until the destroy notifier deletes it.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, limit.count())),
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<OnceTask>*>(data))->run();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<OnceTask>(once),
        [](gpointer data) { delete static_cast<std::shared_ptr<OnceTask>*>(data); });
  });
}

namespace {

void resource_data_ready(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
      static_cast<std::function<void(std::optional<std::string>)>*>(data));
  gsize length = 0;
  // Errors are not reported: any failure gives none. The bytes are copied with their length, so
  // NULs inside them are kept.
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
  std::optional<std::string> text;
  if (bytes) text.emplace(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  (*done)(text);
}

}  // namespace

void App::document_bytes(const std::string& label, std::function<void(std::optional<std::string>)> done) {
  run_on_main([impl = impl_.get(), label, done = std::move(done)]() mutable {
    WindowEntry* entry = impl->find(label);
    // none when the window is gone or its view has no main resource yet. Otherwise this is
    // whichever main resource the view holds now, which may belong to a load under way.
    WebKitWebResource* resource = entry ? webkit_web_view_get_main_resource(entry->view) : nullptr;
    if (!resource) {
      done(std::nullopt);
      return;
    }
    webkit_web_resource_get_data(resource, nullptr, resource_data_ready,
                                 new std::function<void(std::optional<std::string>)>(std::move(done)));
  });
}

bool App::set_alpha(const std::string& label, double alpha) {
  return with_window(impl_.get(), label, [alpha](WindowEntry& e) {
    // Out-of-range values are clamped, for example 1.5 becomes 1.0 and -0.2 becomes 0.0.
    gtk_widget_set_opacity(GTK_WIDGET(e.window), std::clamp(alpha, 0.0, 1.0));
  });
}

namespace {

void keep_above_and_sticky(GtkWindow* window) {
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
}

}  // namespace

// GTK carries a window's states over a hide from what the window manager last
// reported. A manager that says "on every workspace" only through
// _NET_WM_DESKTOP (openbox lists no sticky state) makes GTK drop the sticky
// state at the next state change, so a window shown again would land on one
// workspace. Setting the states before each show makes them the map's own.
bool show_entry(WindowEntry& entry) {
  if (!entry.hold.take(true)) return false;
  // Only an unmapped overlay needs this; a mapped one already carries the states.
  if (entry.overlay && !gtk_widget_get_mapped(GTK_WIDGET(entry.window))) keep_above_and_sticky(entry.window);
  gtk_widget_show(GTK_WIDGET(entry.window));
  return true;
}

bool App::make_overlay(const std::string& label) {
  return with_window(impl_.get(), label, [](WindowEntry& e) {
    // The flag makes every later show_entry set keep-above and sticky again before mapping. The
    // skip hints are set here only.
    e.overlay = true;
    keep_above_and_sticky(e.window);
    gtk_window_set_skip_taskbar_hint(e.window, TRUE);
    gtk_window_set_skip_pager_hint(e.window, TRUE);
  });
}

std::optional<unsigned long> App::native_window(const std::string& label) {
  return query_window<unsigned long>(impl_.get(), label,
                                     [](WindowEntry& e) -> unsigned long {
                                       GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window));
                                       // 0 when the window has no GdkWindow yet or is not an X11
                                       // window, for example under a Wayland backend. and_then
                                       // turns that 0 into none. build_window realizes hidden
                                       // windows, so those still get an id.
                                       if (!w || !GDK_IS_X11_WINDOW(w)) return 0;
                                       return GDK_WINDOW_XID(w);
                                     })
      .and_then([](unsigned long id) { return id ? std::optional<unsigned long>(id) : std::nullopt; });
}

}  // namespace pelorin::framework
