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
  WebSignin(SigninOptions options, std::filesystem::path dataFolder);
  void setFlow(SigninFlow* flow) { flow_ = flow; }

  void finish(int status, const std::optional<std::string>& line) override;
  bool startSession() override;
  void cancelSession() override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  void watchNavigations(WebKitWebView* view);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void onPopupReady(WebKitWebView* popup, gpointer self);
  static void onPopupClose(WebKitWebView* popup, gpointer unused);
  static void onCallbackRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onDeleteEvent(GtkWidget* window, GdkEvent* event, gpointer self);
  void end(SessionEnd end, std::string callback = {});

  SigninOptions options_;
  std::filesystem::path dataFolder_;
  SigninFlow* flow_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool ended_ = false;
};

// The private folder for the sign-in view's data: ~/.loomhall/signin.
std::filesystem::path signinDataFolder();

}  // namespace pelorin::signin
