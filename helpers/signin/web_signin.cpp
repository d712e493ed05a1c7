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
  // one, and the top frame's failed load is the callback (onLoadFailed).
  webkit_web_context_register_uri_scheme(context, options_.scheme.c_str(), on_callback_request, this, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data_folder_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  watch_navigations(view_);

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

void WebSignin::watch_navigations(WebKitWebView* view) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
}

gboolean WebSignin::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
  // Load events are the top frame's. Its load of a callback address always
  // fails, whether a redirect or the page itself asked for it: the network
  // follows no redirect out of http(s), and loads of the callback scheme are
  // refused (onCallbackRequest).
  auto* self = static_cast<WebSignin*>(data);
  if (!uri || !is_callback(uri, self->options_.scheme)) return FALSE;
  self->end(SessionEnd::callback, uri);
  return TRUE;
}

GtkWidget* WebSignin::on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* self = static_cast<WebSignin*>(data);
  // Related to its opener: same web process and data, and window.opener works.
  GtkWidget* popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                                             webkit_web_view_get_settings(view), nullptr));
  self->watch_navigations(WEBKIT_WEB_VIEW(popup));
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), self);
  g_signal_connect(popup, "close", G_CALLBACK(on_popup_close), nullptr);
  return popup;
}

void WebSignin::on_popup_ready(WebKitWebView* popup, gpointer data) {
  auto* self = static_cast<WebSignin*>(data);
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
