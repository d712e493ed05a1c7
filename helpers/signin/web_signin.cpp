#include "helpers/signin/web_signin.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "common/files.h"

namespace pelorin::signin {
namespace {

void run_task(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 680;

// The reporting script runs in every frame of every view, in a script world
// of its own: pages' scripts can neither reach its message handler nor stop
// its listeners, which it adds before any page script runs. A frame inside a
// page reports every trusted input event (presses and releases alike: a
// press on the page dragged into a frame gives the frame the release), since
// input is what lets a frame navigate the top window or open pop-ups. Focus
// that moves from a window into one of its frames is reported too: it
// catches input in frames where the script does not run. Pop-ups share their
// opener's content manager, so a report does not say which view sent it;
// none needs to.
constexpr char kReportWorld[] = "pelorin-signin";
constexpr char kReportHandler[] = "pelorinSignin";
constexpr char kReportScript[] = R"JS((() => {
  const report = () => window.webkit.messageHandlers.pelorinSignin.postMessage('frame-input');
  if (window !== window.top) {
    for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'auxclick', 'dblclick',
                        'contextmenu', 'keydown', 'keypress', 'keyup', 'touchstart', 'touchend']) {
      window.addEventListener(type, (event) => { if (event.isTrusted) report(); }, true);
    }
  }
  window.addEventListener('blur', () => {
    const focused = document.activeElement;
    if (focused && ['IFRAME', 'FRAME', 'OBJECT', 'EMBED'].includes(focused.tagName.toUpperCase())) report();
  }, true);
})();)JS";

// Asked of a new pop-up's first document, in the same world (where the page
// cannot replace `opener`): was it opened by a top-level window?
constexpr char kOpenerQuery[] = "window.opener ? (window.opener === window.opener.top ? 'top' : 'frame') : 'none'";

}  // namespace

std::filesystem::path signin_data_folder() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) base = entry->pw_dir;
  }
  return std::filesystem::path(base) / ".loomhall" / "signin";
}

WebSignin::WebSignin(SigninOptions options, std::filesystem::path data_folder)
    : options_(std::move(options)), data_folder_(std::move(data_folder)) {}

void WebSignin::finish(int status, const std::optional<std::string>& line) {
  if (line) {
    std::string out = *line + "\n";
    (void)files::write_all(STDOUT_FILENO, out);
  }
  _exit(status);
}

bool WebSignin::start_session() {
  if (files::create_directories(data_folder_, 0700)) return false;
  std::string data = (data_folder_ / "data").string();
  std::string cache = (data_folder_ / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Loads of callback addresses come here, to be refused: no frame ever loads
  // one, and the top frame's failed load is the callback (on_load_failed).
  webkit_web_context_register_uri_scheme(context, options_.scheme.c_str(), on_callback_request, this, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data_folder_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  Page* page = add_page(gate_.add_signin_page());
  WebKitUserContentManager* content = reporting_content();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  watch_navigations(view_, page);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), window_title(options_.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new(std::string(kExplanation).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_lines(GTK_LABEL(label), 2);
  gtk_widget_set_margin_start(label, 20);
  gtk_widget_set_margin_end(label, 20);
  gtk_widget_set_margin_top(label, 12);
  gtk_widget_set_margin_bottom(label, 12);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));

  webkit_web_view_load_uri(view_, options_.url.c_str());
  return true;
}

void WebSignin::cancel_session() {
  // The session answers a cancel at once, as cancelled.
  if (view_) webkit_web_view_stop_loading(view_);
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<WebSignin*>(self)->end(SessionEnd::user_cancelled);
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebSignin::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void WebSignin::end(SessionEnd end, std::string callback) {
  if (ended_ || !flow_) return;
  ended_ = true;
  flow_->session_ended(end, callback);
}

WebSignin::Page* WebSignin::add_page(CallbackGate::PageId id) {
  pages_.push_back(std::make_unique<Page>(Page{this, id}));
  return pages_.back().get();
}

WebKitUserContentManager* WebSignin::reporting_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kReportWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kReportHandler, kReportWorld);
  std::string signal = std::string("script-message-received::") + kReportHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_frame_input), this);
  return content;
}

void WebSignin::watch_navigations(WebKitWebView* view, Page* page) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), page);
  g_signal_connect(view, "create", G_CALLBACK(on_create), page);
}

void WebSignin::on_frame_input(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  static_cast<WebSignin*>(self)->gate_.frame_input();
}

void WebSignin::on_opener_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* page = static_cast<Page*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string answer = text ? text : "";
  g_free(text);
  if (value) g_object_unref(value);
  // No answer (the pop-up went away, or its page would not run the query) is no top-level opener.
  CallbackGate::Opener opener = answer == "top"     ? CallbackGate::Opener::top_level
                                : answer == "frame" ? CallbackGate::Opener::frame
                                                    : CallbackGate::Opener::none;
  if (auto callback = page->self->gate_.opener_reported(page->id, opener)) {
    page->self->end(SessionEnd::callback, *callback);
  }
}

gboolean WebSignin::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
  // Load events are the top frame's. Its load of a callback address always
  // fails, whether a redirect or the page itself asked for it: the network
  // follows no redirect out of http(s), and loads of the callback scheme are
  // refused (on_callback_request). The gate says whether it ends the sign-in.
  auto* page = static_cast<Page*>(data);
  if (!uri || !is_callback(uri, page->self->options_.scheme)) return FALSE;
  if (auto callback = page->self->gate_.callback_loaded(page->id, uri)) {
    page->self->end(SessionEnd::callback, *callback);
  }
  return TRUE;
}

GtkWidget* WebSignin::on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* opener = static_cast<Page*>(data);
  WebSignin* self = opener->self;
  Page* page = self->add_page(self->gate_.add_popup(opener->id));
  // Related to its opener: same web process, data and content manager, and window.opener works.
  GtkWidget* popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                                             webkit_web_view_get_settings(view), nullptr));
  self->watch_navigations(WEBKIT_WEB_VIEW(popup), page);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), page);
  g_signal_connect(popup, "close", G_CALLBACK(on_popup_close), nullptr);
  return popup;
}

void WebSignin::on_popup_ready(WebKitWebView* popup, gpointer data) {
  auto* page = static_cast<Page*>(data);
  WebSignin* self = page->self;
  // The pop-up's first document now exists; asked at once, before a page of
  // its own could cut the tie to the opener.
  webkit_web_view_evaluate_javascript(popup, kOpenerQuery, -1, kReportWorld, nullptr, nullptr, on_opener_answer, page);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_title(self->options_.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(self->window_));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void WebSignin::on_popup_close(WebKitWebView* popup, gpointer) {
  // The page closed itself (window.close()): so does its window.
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(popup)));
}

void WebSignin::on_callback_request(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "not loaded");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean WebSignin::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // The window is the session's own sheet here: closing it cancels the sign-in.
  static_cast<WebSignin*>(data)->end(SessionEnd::user_cancelled);
  return TRUE;
}

}  // namespace pelorin::signin
