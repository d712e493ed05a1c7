// The sign-in window: an explanation line above a WebKitGTK view that loads
// the sign-in page and watches its navigations for the callback scheme. Only
// a navigation of the view's top frame is the callback: a frame inside the
// page, maybe of another site, that loads a callback address of its own gets
// nothing. Pages that the sign-in page opens as pop-ups open in windows of
// their own, under the same rule. The views' cookies and storage live in a
// private folder (mode 0700) of their own, kept between runs so that a
// signed-in service stays signed in.
//
// Threads: construct and use it on the GTK main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "helpers/signin/signin_flow.h"
#include "helpers/signin/signin_rules.h"

namespace pelorin::signin {

class WebSignin : public SigninHost {
 public:
  WebSignin(SigninOptions options, std::filesystem::path data_folder);
  void set_flow(SigninFlow* flow) { flow_ = flow; }

  void finish(int status, const std::optional<std::string>& line) override;
  bool start_session() override;
  void cancel_session() override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  void watch_navigations(WebKitWebView* view);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_popup_ready(WebKitWebView* popup, gpointer self);
  static void on_popup_close(WebKitWebView* popup, gpointer unused);
  static void on_callback_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  void end(SessionEnd end, std::string callback = {});

  SigninOptions options_;
  std::filesystem::path data_folder_;
  SigninFlow* flow_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool ended_ = false;
};

// The private folder for the sign-in view's data: ~/.loomhall/signin.
std::filesystem::path signin_data_folder();

}  // namespace pelorin::signin
