#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/log.h"
#include "common/process.h"
#include "desktop/framework/app_impl.h"
#include "desktop/framework/x11_monitors.h"
#include "desktop/framework/bridge.h"
#include "desktop/framework/main_thread.h"
#include "desktop/framework/shell_without_gl.h"

namespace pelorin::framework {

namespace {

constexpr double kMemoryPollSeconds = 300;

std::string xdg_home(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/") + "/" + fallback;
}

// App-local pages: "pelorin://localhost/<path>"; the page lookup resolves the path.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path ? path : "/";
  std::optional<AppPage> page;
  if (bridge::is_app_local_url(webkit_uri_scheme_request_get_uri(request)) && impl->config.pages) {
    page = impl->config.pages(key);
  }
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(page->content.data(), page->content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->content.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle frame{}, work{};
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m{frame.x, frame.y, frame.width, frame.height, work.x, work.y, work.width, work.height,
            static_cast<double>(gdk_monitor_get_scale_factor(monitor)), ""};
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  return m;
}

void handle_gdk_event(GdkEvent* event, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (event->type == GDK_BUTTON_PRESS && impl->config.on_mouse_down) impl->config.on_mouse_down();
  if (event->type == GDK_KEY_PRESS && impl->handle_app_menu_key(&event->key)) return;
  gtk_main_do_event(event);
}

}  // namespace

std::string app_url(const std::string& path) {
  return std::string(kAppOrigin) + "/" + (path.starts_with("/") ? path.substr(1) : path);
}

std::expected<std::unique_ptr<App>, std::string> App::create(AppConfig config) {
  // The bridge, transparency and window properties are written for X11.
  gdk_set_allowed_backends("x11");
  // Pages are painted in software (see the view settings), so the GPU
  // buffer-sharing renderer would only create a GL context in this process:
  // under a software GL driver that is a pool of idle raster threads and
  // several MiB per shell. The shared-memory path draws the same pixels.
  // Set before GTK and WebKit start; a value already in the environment wins.
  // These switches are for the engine's own processes (which start with this
  // process's environment) and this one: the server, the helpers and every
  // other child started with spawn get the environment as the user had it.
  process::set_for_this_process_only("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The engine's system memory monitor wakes a thread of this process every
  // few seconds to read /proc/meminfo (byte by byte) and the cgroup's limits,
  // only to ask the web processes to drop caches when the machine runs short.
  // The shell's few light pages keep small caches (document-viewer model), and
  // each process still measures its own memory (the poll set below), so the
  // monitor is left off. A value already in the environment wins.
  process::set_for_this_process_only("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // The script engine marks its heap with one thread per core by default: at
  // every collection of a web process (several in its first minute at rest)
  // it starts that many helper threads, wakes them, and lets them exit after
  // a pause, which for the small heaps of the shell's pages costs far more
  // than the marking (three quarters of an idle web process's CPU, measured).
  // The web processes inherit this environment; a value already set wins.
  process::set_for_this_process_only("JSC_numberOfGCMarkers", "1");
  if (!init_gtk_without_gl_driver()) return std::unexpected("cannot open the display");
  // This thread owns the default context for the life of the process, so
  // on_main_thread() holds here also before the loop runs.
  g_main_context_acquire(g_main_context_default());

  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  // The engine measures the memory of each of its processes by reading
  // /proc/self/smaps (tens of milliseconds for a web process), by default
  // every 30 s, only to act when one passes a third of the smaller of the
  // machine's memory and 3 GiB. The shell's pages stay far below that, so a
  // measurement every 5 minutes is soon enough and keeps idle processes idle.
  // The network process takes the settings when it starts (after this).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  impl->web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_register_uri_scheme(impl->web_context, kAppScheme, serve_app_page, impl.get(), nullptr);
  // Pages of other schemes may not link to or load app-local pages.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_local(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl->state_file = xdg_home("XDG_CONFIG_HOME", ".config") + "/" + impl->config.identifier + "/.window-state.json";
  if (impl->config.window_state) impl->saved_states = load_window_states(impl->state_file);

  gdk_event_handler_set(handle_gdk_event, impl.get(), nullptr);
  auto* raw = impl.get();
  std::unique_ptr<App> app(new App(std::move(impl)));
  raw->app = app.get();
  return app;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  for (auto& [label, entry] : impl_->windows) {
    if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
  }
  impl_->windows.clear();
  {
    std::lock_guard lock(impl_->labels_mutex);
    impl_->labels.clear();
  }
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

int App::run() {
  impl_->running = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->config.launch_files.empty()) impl->raise_files_opened(std::move(impl->config.launch_files));
        if (impl->config.setup) {
          auto result = impl->config.setup(*impl->app);
          if (!result) {
            log::write_stderr_line("error while running the application setup: " + result.error());
            impl->exit_code = 101;
            g_main_loop_quit(impl->loop);
          }
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  g_main_loop_run(impl_->loop);
  impl_->running = false;
  if (impl_->config.window_state) {
    for (auto& [label, entry] : impl_->windows) impl_->remember_state(*entry);
    impl_->save_states();
  }
  return impl_->exit_code;
}

void App::Impl::request_exit(std::optional<int> code) {
  RunEvent event;
  event.kind = RunEvent::Kind::exit_requested;
  event.exit_code = code;
  if (config.on_run_event) config.on_run_event(*app, event);
  if (event.prevent_exit && !code) return;
  exit_code = code.value_or(0);
  g_main_loop_quit(loop);
}

void App::Impl::raise_files_opened(std::vector<std::string> urls) {
  RunEvent event;
  event.kind = RunEvent::Kind::files_opened;
  event.files = std::move(urls);
  if (config.on_run_event) config.on_run_event(*app, event);
}

void App::open_files(std::vector<std::string> urls) {
  run_on_main([impl = impl_.get(), urls = std::move(urls)]() mutable { impl->raise_files_opened(std::move(urls)); });
}

void App::exit(int code) {
  run_on_main([impl = impl_.get(), code] { impl->request_exit(code); });
}

std::uint64_t App::listen(std::string event, Listener listener) {
  std::uint64_t id = impl_->next_listener_id++;
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners.emplace(id, Impl::NativeListener{std::move(event), std::move(listener)});
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners.erase(id);
}

void App::Impl::deliver(const std::string& event, const Json& payload, const std::string* only_label) {
  std::vector<Listener> native;
  {
    std::lock_guard lock(listeners_mutex);
    for (auto& [id, entry] : listeners) {
      if (entry.event == event) native.push_back(entry.listener);
    }
  }
  for (auto& listener : native) listener(event, payload);
  std::string script;
  for (auto& [label, entry] : windows) {
    if (only_label && label != *only_label) continue;
    auto it = entry->page_listens.find(event);
    if (it == entry->page_listens.end() || it->second.empty()) continue;
    if (script.empty()) script = bridge::deliver_event_script(event, payload);
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, bridge::kWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void App::emit(const std::string& event, const Json& payload) {
  run_on_main([impl = impl_.get(), event, payload] { impl->deliver(event, payload, nullptr); });
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  run_on_main([impl = impl_.get(), label, event, payload] { impl->deliver(event, payload, &label); });
}

std::string App::data_dir() const { return xdg_home("XDG_DATA_HOME", ".local/share") + "/" + impl_->config.identifier; }

std::string App::config_dir() const { return xdg_home("XDG_CONFIG_HOME", ".config") + "/" + impl_->config.identifier; }

const AppConfig& App::config() const { return impl_->config; }

std::vector<Monitor> App::monitors() {
  return call_on_main([] {
           std::vector<Monitor> out = x11_monitors();
           if (!out.empty()) return out;
           GdkDisplay* display = gdk_display_get_default();
           if (!display) return out;
           for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
             if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
           }
           return out;
         })
      .value_or(std::vector<Monitor>{});
}

std::optional<Monitor> App::primary_monitor() {
  return call_on_main([]() -> std::optional<Monitor> {
           GdkDisplay* display = gdk_display_get_default();
           GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
           if (!m) return std::nullopt;
           return monitor_of(m);
         })
      .value_or(std::nullopt);
}

std::optional<Position> App::centred_on_primary(Size size) {
  auto m = primary_monitor();
  if (!m) return std::nullopt;
  return Position{m->work_x + std::max(0, (m->work_width - size.width) / 2),
                  m->work_y + std::max(0, (m->work_height - size.height) / 2)};
}

std::optional<Position> App::cursor_position() {
  return call_on_main([]() -> std::optional<Position> {
           GdkDisplay* display = gdk_display_get_default();
           GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
           GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
           if (!pointer) return std::nullopt;
           int x = 0, y = 0;
           gdk_device_get_position(pointer, nullptr, &x, &y);
           return Position{x, y};
         })
      .value_or(std::nullopt);
}

std::optional<Monitor> App::current_monitor(const std::string& label) {
  return call_on_main([this, label]() -> std::optional<Monitor> {
           WindowEntry* entry = impl_->find(label);
           GdkWindow* w = entry ? gtk_widget_get_window(GTK_WIDGET(entry->window)) : nullptr;
           if (!w) return std::nullopt;
           GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(w), w);
           if (!m) return std::nullopt;
           return monitor_of(m);
         })
      .value_or(std::nullopt);
}

}  // namespace pelorin::framework
