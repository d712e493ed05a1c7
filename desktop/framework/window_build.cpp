// Building a window: its GTK window, web view, page scripts and bridge, and
// the signal handlers that follow it until it is destroyed.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/bridge.h"
#include "desktop/framework/process_sharing.h"

namespace pelorin::framework {

namespace {

WindowEntry* entry_of(GtkWidget* widget) {
  return static_cast<WindowEntry*>(g_object_get_data(G_OBJECT(widget), "pelorin-window"));
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  WindowEntry* entry = entry_of(widget);
  if (!entry) return FALSE;
  App::Impl* impl = entry->impl;
  WindowEvent event{WindowEvent::Kind::close_requested, false};
  if (impl->config.on_window_event) impl->config.on_window_event(*impl->app, entry->label, event);
  impl->remember_state(*entry);
  impl->save_states();
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
  WindowEntry* entry = entry_of(widget);
  if (entry) entry->impl->on_destroyed(GTK_WINDOW(widget));
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if (WindowEntry* entry = entry_of(widget)) {
    entry->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    entry->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    entry->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  }
  return FALSE;
}

gboolean on_focus(GtkWidget* widget, GdkEvent* event, gpointer) {
  WindowEntry* entry = entry_of(widget);
  if (entry && entry->impl->config.on_window_event) {
    WindowEvent we{event->type == GDK_FOCUS_CHANGE && event->focus_change.in ? WindowEvent::Kind::focused
                                                                             : WindowEvent::Kind::unfocused};
    entry->impl->config.on_window_event(*entry->impl->app, entry->label, we);
  }
  return FALSE;
}

void run_all(std::vector<std::function<void()>> tasks) {
  for (auto& task : tasks) task();
}

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// A page whose main resource came empty (a file being rewritten while it was
// served, say) shows nothing: it failed. A read stopped by a newer page or the
// window's end changes nothing, nor does one the engine could not answer.
void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  gsize length = 0;
  GError* error = nullptr;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
  // The engine hands an empty resource back as one NUL byte.
  bool empty = !error && (length == 0 || (length == 1 && bytes && bytes[0] == '\0'));
  g_free(bytes);
  bool stopped = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (stopped) return;
  auto* entry = static_cast<WindowEntry*>(data);
  if (empty) entry->page_failed = true;
  entry->body_checked = true;
  g_clear_object(&entry->body_read);
}

// Reads back the committed http(s) page's main resource, once.
void read_main_resource(WindowEntry* entry, WebKitWebResource* resource) {
  if (!resource || !is_http(entry->committed_url) || entry->page_failed || entry->body_read || entry->body_checked) {
    return;
  }
  entry->body_read = g_cancellable_new();
  webkit_web_resource_get_data(resource, entry->body_read, on_body_read, entry);
}

void on_main_resource_finished(WebKitWebResource* resource, gpointer data) {
  read_main_resource(static_cast<WindowEntry*>(data), resource);
}

// The main resource cut short after the page committed ("finished" follows).
void on_main_resource_failed(WebKitWebResource*, GError*, gpointer data) {
  static_cast<WindowEntry*>(data)->page_failed = true;
}

// Watches the committed page's main resource until it has come whole.
void watch_main_resource(WindowEntry* entry, WebKitWebResource* resource) {
  entry->main_resource = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
  entry->main_resource_failed = g_signal_connect(resource, "failed", G_CALLBACK(on_main_resource_failed), entry);
  entry->main_resource_finished = g_signal_connect(resource, "finished", G_CALLBACK(on_main_resource_finished), entry);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->view != view) return;
  entry->progressed = std::chrono::steady_clock::now();
  if (load_event == WEBKIT_LOAD_STARTED) {
    // A new load is under way until its own page is read back.
    entry->stop_body_read();
    entry->body_checked = false;
    return;
  }
  if (load_event == WEBKIT_LOAD_FINISHED) {
    // Read here when the resource's own end was not seen.
    read_main_resource(entry, webkit_web_view_get_main_resource(view));
    if (!entry->first_load_done) {
      entry->first_load_done = true;
      run_all(std::move(entry->after_first_load));  // a task may destroy this window
    }
    return;
  }
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  entry->stop_body_read();
  entry->body_checked = false;
  const char* uri = webkit_web_view_get_uri(view);
  entry->committed_url = uri ? uri : "";
  entry->page_listens.clear();  // a new document listens to nothing yet
  // The engine's error page for a failed load commits at the failed page's
  // address with no HTTP answer of its own (status 0).
  if (is_http(entry->committed_url)) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    entry->status = response ? webkit_uri_response_get_status_code(response) : 0;
    entry->page_failed = entry->status < 200 || entry->status >= 400;
    if (resource && !entry->page_failed) watch_main_resource(entry, resource);
  } else {
    entry->status = 0;
    entry->page_failed = false;
  }
}

// Data received for the load under way moves the engine's estimate of its
// progress (the resource's own received-data signal is no longer emitted).
void on_load_progress(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->view == view) entry->progressed = std::chrono::steady_clock::now();
}

// A load that fails before it commits leaves the page shown as it was (the
// engine's error page then commits as a load of its own, unless the window
// keeps its page on failure); one that fails after it committed leaves a page
// cut short.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent load_event, gchar*, GError*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->view != view) return FALSE;
  if (load_event == WEBKIT_LOAD_COMMITTED) entry->page_failed = true;
  return entry->answer_shown ? TRUE : FALSE;
}

// In a window that keeps its page on failure, an HTTP answer for its top
// document that it refuses is not shown: the engine drops the answer and the
// load fails before it commits.
bool refuse_answer(const WindowEntry& entry, WebKitResponsePolicyDecision* decision) {
  if (!entry.answer_shown || !webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!uri || !is_http(uri)) return false;
  return !entry.answer_shown(webkit_uri_response_get_status_code(response));
}

// The engine's history items (Back, Forward) are left out of every window's
// context menu: which page a window shows is the application's to decide. A
// window sent to wait for its server keeps the waiting page in its history,
// and going back to it after the return would leave it waiting with nothing
// to bring it back.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> history;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    auto action = webkit_context_menu_item_get_stock_action(entry);
    if (action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK || action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD) {
      history.push_back(entry);
    }
  }
  for (auto* entry : history) webkit_context_menu_remove(menu, entry);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!refuse_answer(*entry, WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (entry->options.on_new_window) entry->options.on_new_window(url);
    return TRUE;
  }
  if (entry->options.navigation_guard && !entry->options.navigation_guard(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A bridge call from the isolated world of this window's top frame.
gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->content != content || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bad bridge message");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto request = bridge::parse_request(text);
  if (!request) {
    webkit_script_message_reply_return_error_message(reply, "bad bridge message");
    return TRUE;
  }
  // The reply may come after this returns (application commands run on
  // threads of their own): the reply object and the script context it answers
  // in are held until then. A page that is gone by then ignores the answer.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  double id = request->id;
  entry->impl->handle_call(*entry, request->command, request->args, [reply, context, id](CommandReply answer) {
    std::string out = bridge::reply_text(id, answer);
    JSCValue* result = jsc_value_new_string(context, out.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void apply_icon(GtkWindow* window, const AppConfig& config) {
  if (config.icon_rgba.empty() || config.icon_width <= 0 || config.icon_height <= 0 ||
      config.icon_rgba.size() != static_cast<std::size_t>(config.icon_width) * config.icon_height * 4) {
    return;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width,
                                               config.icon_height, config.icon_width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

void add_page_scripts(WebKitUserContentManager* content, const std::string& init_script) {
  add_script(content, bridge::isolated_world_script(), bridge::kWorld);
  add_script(content, bridge::page_world_script(), nullptr);
  if (!init_script.empty()) add_script(content, init_script, nullptr);
}

bool App::Impl::build_window(const WindowOptions& options) {
  if (options.label.empty() || find(options.label)) return false;
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = this;
  entry->label = options.label;
  entry->options = options;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  entry->window = window;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = options.min_width.value_or(1);
    hints.min_height = options.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.focusable);
  if (options.x && options.y) gtk_window_move(window, *options.x, *options.y);
  apply_icon(window, config);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  bool restore = config.window_state &&
                 std::find(config.window_state_excluded.begin(), config.window_state_excluded.end(), options.label) ==
                     config.window_state_excluded.end();
  if (restore) {
    if (auto it = saved_states.find(options.label); it != saved_states.end()) {
      const SavedWindowState& s = it->second;
      gtk_window_set_default_size(window, s.width, s.height);
      gtk_window_move(window, s.x, s.y);
      gtk_window_set_decorated(window, s.decorated);
      if (s.maximized) gtk_window_maximize(window);
      if (s.fullscreen) gtk_window_fullscreen(window);
    }
  }

  entry->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, bridge::kHandler,
                                                                         bridge::kWorld);
  add_page_scripts(entry->content, options.init_script);
  g_signal_connect(entry->content, (std::string("script-message-with-reply-received::") + bridge::kHandler).c_str(),
                   G_CALLBACK(on_bridge_message), entry.get());

  // A view related to one of the same origin joins its web process (and the
  // context it belongs to); it keeps the content manager made above.
  entry->process_key = shared_process_key(options.url);
  if (WebKitWebView* related = view_sharing_process(entry->process_key)) {
    entry->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", entry->content, nullptr));
  } else {
    entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                               entry->content, nullptr));
  }
  g_object_unref(entry->content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The shell's pages are light documents: software rendering keeps memory low
  // and works on displays without GL (virtual framebuffers, remote sessions).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry->view, &clear);
  }
  // The view asks for no size of its own, so that a window that is not
  // resizable takes exactly the size it is given (GTK would give it 200 rows).
  gtk_widget_set_size_request(GTK_WIDGET(entry->view), 1, 1);
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(entry->view, "load-failed", G_CALLBACK(on_load_failed), entry.get());
  g_signal_connect(entry->view, "notify::estimated-load-progress", G_CALLBACK(on_load_progress), entry.get());
  g_signal_connect(entry->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));

  g_object_set_data(G_OBJECT(window), "pelorin-window", entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);

  entry->progressed = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(entry->view, options.url.c_str());
  gtk_widget_show(GTK_WIDGET(entry->view));
  WindowEntry* raw = entry.get();
  windows.emplace(options.label, std::move(entry));
  set_label_live(options.label, true);
  if (options.visible) {
    gtk_window_set_focus_on_map(window, options.focused);
    gtk_widget_show(GTK_WIDGET(window));
    if (options.focused) {
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    }
  } else {
    gtk_widget_realize(GTK_WIDGET(window));
  }
  return true;
}

WebKitWebView* App::Impl::view_sharing_process(const std::optional<std::string>& key) {
  if (!key) return nullptr;
  for (auto& [label, entry] : windows) {
    // The origin a window shows now counts: it may have navigated since.
    auto current = entry->committed_url.empty() ? entry->process_key : shared_process_key(entry->committed_url);
    if (entry->view && current == key) return entry->view;
  }
  return nullptr;
}

void App::Impl::on_destroyed(GtkWindow* window) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second->window != window) continue;
    std::string label = it->first;
    WindowEntry* entry = it->second.get();
    g_signal_handlers_disconnect_by_data(entry->content, entry);
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    std::vector<std::function<void()>> waiting = std::move(entry->after_first_load);
    windows.erase(it);
    set_label_live(label, false);
    run_all(std::move(waiting));
    WindowEvent event{WindowEvent::Kind::destroyed};
    if (config.on_window_event) config.on_window_event(*app, label, event);
    if (windows.empty() && running) request_exit(std::nullopt);
    return;
  }
}

void App::Impl::remember_state(WindowEntry& entry) {
  if (!config.window_state || std::find(config.window_state_excluded.begin(), config.window_state_excluded.end(),
                                        entry.label) != config.window_state_excluded.end()) {
    return;
  }
  SavedWindowState s;
  auto found = saved_states.find(entry.label);
  if (found != saved_states.end()) s = found->second;
  s.maximized = entry.maximized;
  s.fullscreen = entry.fullscreen;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(entry.window));
  s.decorated = gtk_window_get_decorated(entry.window);
  if (!entry.maximized && !entry.fullscreen && gtk_widget_get_realized(GTK_WIDGET(entry.window))) {
    gtk_window_get_size(entry.window, &s.width, &s.height);
    gtk_window_get_position(entry.window, &s.x, &s.y);
    s.prev_x = s.x;
    s.prev_y = s.y;
  }
  if (s.width > 0 && s.height > 0) saved_states[entry.label] = s;
}

void App::Impl::save_states() {
  if (config.window_state) save_window_states(state_file, saved_states);
}

void App::Impl::set_label_live(const std::string& label, bool live) {
  std::lock_guard lock(labels_mutex);
  if (live) {
    labels.insert(label);
  } else {
    labels.erase(label);
  }
}

}  // namespace pelorin::framework
