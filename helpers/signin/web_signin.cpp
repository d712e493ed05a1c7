#include "helpers/signin/web_signin.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "common/files.h"

namespace pelorin::signin {
namespace {

void runTask(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

std::filesystem::path signinDataFolder() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) base = entry->pw_dir;
  }
  return std::filesystem::path(base) / ".loomhall" / "signin";
}

WebSignin::WebSignin(SigninOptions options, std::filesystem::path dataFolder)
    : options_(std::move(options)), dataFolder_(std::move(dataFolder)) {}

void WebSignin::finish(int status, const std::optional<std::string>& line) {
  if (line) {
    std::string out = *line + "\n";
    (void)files::write_all(STDOUT_FILENO, out);
  }
  _exit(status);
}

bool WebSignin::startSession() {
  if (files::create_directories(dataFolder_, 0700)) return false;
  std::string data = (dataFolder_ / "data").string();
  std::string cache = (dataFolder_ / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (dataFolder_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), windowTitle(options_.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 520, 680);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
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

void WebSignin::cancelSession() {
  // The session answers a cancel at once, as cancelled.
  if (view_) webkit_web_view_stop_loading(view_);
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<WebSignin*>(self)->end(SessionEnd::userCancelled);
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebSignin::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        runTask(data);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void WebSignin::end(SessionEnd end, std::string callback) {
  if (ended_ || !flow_) return;
  ended_ = true;
  flow_->sessionEnded(end, callback);
}

gboolean WebSignin::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* self = static_cast<WebSignin*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !isCallback(uri, self->options_.scheme)) return FALSE;
  webkit_policy_decision_ignore(decision);
  self->end(SessionEnd::callback, uri);
  return TRUE;
}

gboolean WebSignin::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  // The window is the session's own sheet here: closing it cancels the sign-in.
  static_cast<WebSignin*>(data)->end(SessionEnd::userCancelled);
  return TRUE;
}

}  // namespace pelorin::signin
