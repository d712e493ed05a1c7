// The sign-in window: an explanation line above a WebKitGTK view that loads
// the sign-in page and watches its navigations for the callback scheme. Only
// a navigation of the view's top frame can be the callback: a frame inside the
// page, maybe of another site, that loads a callback address of its own gets
// nothing. Pages that the sign-in page opens as pop-ups open in windows of
// their own, under the same rule. Which of those callbacks count is the
// CallbackGate's to say, from the user's input in frames (reported by a
// script of the window's own, in a script world that pages cannot reach) and
// from what opened each pop-up (asked in the same world). A callback refused
// shows a notice in the window, the only word of it. The views'
// cookies and storage live in a private folder (mode 0700) of their own, kept
// between runs so that a signed-in service stays signed in.
//
// Threads: construct and use it on the GTK main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "helpers/signin/callback_gate.h"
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
  // One view (the sign-in page's or a pop-up's) and its page in the gate.
  struct Page {
    WebSignin* self;
    CallbackGate::PageId id;
    // Null once the view is gone.
    WebKitWebView* view;
  };
  // A user content manager with the reporting script; pop-ups share it.
  WebKitUserContentManager* reporting_content();
  Page* add_page(CallbackGate::PageId id, WebKitWebView* view);
  // The page of the view whose page id (webkit_web_view_get_page_id) that is; none when no view of this sign-in has it.
  Page* page_of(guint64 web_page_id) const;
  void watch_navigations(WebKitWebView* view, Page* page);
  static void on_report(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_main_request(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer page);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer page);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer page);
  static void on_opener_answer(GObject* view, GAsyncResult* result, gpointer page);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer page);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer page);
  static void on_popup_ready(WebKitWebView* popup, gpointer page);
  static void on_popup_close(WebKitWebView* popup, gpointer unused);
  static void on_callback_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  // Ends the sign-in with the callback that counts, or tells of one refused.
  void settle(const CallbackGate::Verdict& verdict);
  // The notice's text for the page the window shows now.
  void update_notice();
  void end(SessionEnd end, std::string callback = {});

  SigninOptions options_;
  std::filesystem::path data_folder_;
  SigninFlow* flow_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* notice_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CallbackGate gate_;
  std::vector<std::unique_ptr<Page>> pages_;
  // The site of the sign-in view's top document.
  CallbackGate::Site shown_site_;
  bool ended_ = false;
};

// The private folder for the sign-in view's data: ~/.loomhall/signin.
std::filesystem::path signin_data_folder();

}  // namespace pelorin::signin
