#include "helpers/signin/web_signin.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/files.h"

namespace pelorin::signin {
namespace {

void run_task(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 680;
// Lines written on standard error for refused callbacks, at most.
constexpr int kRefusalsTold = 16;

// The reporting script runs in every frame of every view, in a script world
// of its own: pages' scripts can reach neither its message handler nor its
// listeners, which it adds before any page script runs. Every trusted input
// event (presses and releases alike: a press on the page dragged into a
// frame gives the frame the release) is reported with the origins of its
// frame and of each frame around it, the top document's last: input is what
// lets a frame navigate the top window or open pop-ups, and the origins say
// whether the frame is the page's own. Focus that a script moves is no
// input. document.open() drops every listener of the document's window, in
// every world; it empties the document first, which a mutation observer sees
// before any input can come, and the listeners are added again. A frame's
// initial empty document (one that a page writes into) may run no script of
// the window's: when focus moves into a frame that runs none, the frame's
// window is watched from its parent's (it is of the parent's origin), and
// input it had already is reported. Each view has a content manager of its
// own, so a report says which view sent it.
constexpr char kReportWorld[] = "pelorin-signin";
constexpr char kReportHandler[] = "pelorinSignin";
constexpr char kReportScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.pelorinSignin;
  const origins = (w) => [w.origin, ...Array.from(w.location.ancestorOrigins || [])].join(' ');
  const watch = (w) => {
    w.__pelorinSigninWatched = true;
    const report = (event) => { if (event.isTrusted) handler.postMessage(origins(w)); };
    const focus_moved = () => {
      try {
        const focused = w.document.activeElement;
        const child = focused && focused.contentWindow;
        // A frame of another origin throws here: it runs this script itself.
        if (!child || child.__pelorinSigninWatched) return;
        watch(child);
        const activation = child.navigator.userActivation;
        if (!activation || activation.hasBeenActive) handler.postMessage(origins(child));
      } catch (error) {}
    };
    const listen = () => {
      for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'auxclick', 'dblclick',
                          'contextmenu', 'keydown', 'keypress', 'keyup', 'touchstart', 'touchend']) {
        w.addEventListener(type, report, true);
      }
      w.addEventListener('blur', focus_moved, true);
    };
    listen();
    new MutationObserver(listen).observe(w.document, { childList: true });
  };
  watch(window);
})();)JS";

// Reports longer than this (no chain of origins is) count as input in a frame of another site.
constexpr std::size_t kReportLimit = 64 * 1024;

// True when the report's frame and every frame around it are of the top document's site.
bool own_site_report(std::string_view report) {
  if (report.size() > kReportLimit) return false;
  std::vector<std::string_view> origins;
  for (std::size_t start = 0;;) {
    std::size_t space = report.find(' ', start);
    origins.push_back(report.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // The top frame's own input is the page's, whatever its site.
  return std::all_of(origins.begin(), origins.end() - 1,
                     [&](std::string_view origin) { return same_site(origin, origins.back()); });
}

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

WebSignin::WebSignin(SigninOptions options, std::filesystem::path data_folder, int error_fd)
    : options_(std::move(options)), data_folder_(std::move(data_folder)), error_fd_(error_fd) {}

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
  WebKitUserContentManager* content = reporting_content(page);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A document taken back from the page cache would bring back its frames,
  // and the input they had, after its replacement lifted that input.
  webkit_settings_set_enable_page_cache(settings, FALSE);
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
  // Shown when a callback is refused, so the window never just stays silent.
  notice_ = gtk_label_new(std::string(kRefusedNotice).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
  gtk_widget_set_margin_start(notice_, 20);
  gtk_widget_set_margin_end(notice_, 20);
  gtk_widget_set_margin_bottom(notice_, 12);
  gtk_widget_set_no_show_all(notice_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), notice_, FALSE, FALSE, 0);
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

void WebSignin::settle(const CallbackGate::Verdict& verdict) {
  if (verdict.ends) {
    end(SessionEnd::callback, *verdict.ends);
  } else if (verdict.refused && !ended_) {
    // A page that tries again and again writes a bounded number of lines: a
    // starter that never reads standard error must not block the window.
    if (refusals_told_ < kRefusalsTold) {
      ++refusals_told_;
      std::string line =
          std::string("app.pelorin.signin: callback refused: ") + CallbackGate::describe(*verdict.refused) + "\n";
      (void)files::write_all(error_fd_, line);
    }
    gtk_widget_show(notice_);
  }
}

WebKitUserContentManager* WebSignin::reporting_content(Page* page) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kReportWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kReportHandler, kReportWorld);
  std::string signal = std::string("script-message-received::") + kReportHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_frame_input), page);
  return content;
}

void WebSignin::watch_navigations(WebKitWebView* view, Page* page) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page);
  g_signal_connect(view, "create", G_CALLBACK(on_create), page);
}

void WebSignin::on_frame_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<Page*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // A report that is not a chain of origins is input in a frame of another site.
  bool own_site = text && own_site_report(text);
  g_free(text);
  page->self->settle(page->self->gate_.user_input(page->id, own_site));
}

void WebSignin::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* page = static_cast<Page*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  page->self->gate_.document_replaced(page->id, uri ? site_of(uri) : std::nullopt);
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
  page->self->settle(page->self->gate_.opener_reported(page->id, opener));
}

gboolean WebSignin::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
  // Load events are the top frame's. Its load of a callback address always
  // fails, whether a redirect or the page itself asked for it: the network
  // follows no redirect out of http(s), and loads of the callback scheme are
  // refused (on_callback_request). The gate says whether it ends the sign-in.
  auto* page = static_cast<Page*>(data);
  if (!uri || !is_callback(uri, page->self->options_.scheme)) return FALSE;
  page->self->settle(page->self->gate_.callback_loaded(page->id, uri));
  return TRUE;
}

GtkWidget* WebSignin::on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* opener = static_cast<Page*>(data);
  WebSignin* self = opener->self;
  Page* page = self->add_page(self->gate_.add_popup(opener->id));
  // Related to its opener: same web process and data, and window.opener
  // works; the reporting script in a content manager of its own.
  WebKitUserContentManager* content = self->reporting_content(page);
  GtkWidget* popup =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                              webkit_web_view_get_settings(view), "user-content-manager", content, nullptr));
  g_object_unref(content);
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
