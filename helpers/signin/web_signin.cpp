#include "helpers/signin/web_signin.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "common/files.h"
#include "helpers/signin/report_world.h"

namespace pelorin::signin {
namespace {

void run_task(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 680;

// The reporting script runs in every frame of every view, in a script world
// of its own: pages' scripts can reach neither its message handler nor its
// listeners, which it adds before any page script runs. It reports, each as
// a kind and a text:
// - "frame": a frame's document started, with the origin of the document
//   that brought it in (its referrer's; "null" for none), then the origins
//   of the frame and of each frame around it, the top document's last
//   (whether the frame is the page's own, and whether a frame of another
//   site chose it).
// - "input": every trusted input event (presses and releases alike: a press
//   on the page dragged into a frame gives the frame the release), with the
//   referrer and origins as above: input is what lets a frame navigate the
//   top window or open pop-ups, and they say whether the frame is the
//   page's own (input in a document that a frame of another site chose is
//   that frame's). A key whose press a frame did not see is no input there
//   when it comes up, nor when it repeats while held (keydown with `repeat`
//   set, and keypress), nor is the click it makes (Return on a link or a
//   button): the page's own button, pressed with a key, may move the focus
//   into a frame, and a frame may replace the document the key went down
//   in, before the key comes up.
// - "navigate": in a top document, each navigation to another document that
//   it (or a document of its origin) starts, with the address (the engine
//   fires no such event for one that another origin starts).
// Focus that a script moves is no input. document.open() drops every
// listener of the document's window, in every world; it empties the document
// first, which a mutation observer sees before any input can come, and the
// listeners are added again. A frame may run none of the window's script
// (its initial empty document, which a page writes into, or any document
// that runs no script at all, as a sandbox without allow-scripts makes it):
// when focus moves, it is followed down through the frames this window can
// inspect, from the outermost frame of its origin around it. One of them
// that runs none of the script is watched from there (it is of the same
// origin), and input it had already is reported. One that cannot be
// inspected (of another origin, or opaque: a sandbox without
// allow-same-origin) may run no script at all, so focus moving into it with
// the user's activation counts as input in a frame of another site; a frame
// of the page's site that runs the script reports the input that follows.
// - "focus": such a move into a frame of the top document that the page's
//   own script made after the user's input in the page, where the
//   activation is the page's: the pointer is not over the frame, and the
//   page had input last that was not Tab (which moves the focus by itself).
//   What the user types next goes to that frame unseen.
// Pop-ups are related to their opener and share its content manager, so
// each report starts with the id of the page its frame belongs to, which the
// window's web process extension gives each frame in this world ("none"
// where it could not); frames it watches are of the same page.
constexpr char kReportHandler[] = "pelorinSignin";
constexpr char kReportScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.pelorinSignin;
  const page = typeof window.pelorinSigninPage === 'number' ? window.pelorinSigninPage : 'none';
  const send = (kind, text) => handler.postMessage(page + ' ' + kind + ' ' + text);
  const origins = (w) => [w.origin, ...Array.from(w.location.ancestorOrigins || [])].join(' ');
  // A frame that navigates itself keeps nothing of its own a page cannot
  // clear, but a document's referrer is the document that brought it in
  // (none is as good as another site's), which no page sets to another
  // origin's address.
  const referrer = (w) => {
    try {
      return new URL(w.document.referrer).origin;
    } catch (error) {
      // No referrer, or none that names an origin.
      return 'null';
    }
  };
  const chain = (w) => referrer(w) + ' ' + origins(w);
  // Whether this frame, or one it watches, had the user's input, and whether the last was Tab.
  let had_input = false;
  let tabbed = false;
  const watch = (w) => {
    w.__pelorinSigninWatched = true;
    // The keys pressed while this frame had the focus, and not yet released.
    const pressed = new Set();
    // Whether the last key event here was of a key whose press this frame did
    // not see: a click or context menu that comes after it, with no press of
    // the pointer between, is that key's doing (Return on a link or button).
    let key_unseen = false;
    const report = (event) => {
      if (!event.isTrusted) return;
      const type = event.type;
      if (type.startsWith('key')) {
        const key = event.code || event.key;
        if (type === 'keydown' && !event.repeat) pressed.add(key);
        key_unseen = !pressed.has(key);
        if (type === 'keyup') pressed.delete(key);
        if (key_unseen) return;
      } else if (['pointerdown', 'mousedown', 'touchstart'].includes(type)) {
        key_unseen = false;
      } else if (key_unseen && (type === 'click' || type === 'contextmenu')) {
        return;
      }
      had_input = true;
      tabbed = event.key === 'Tab';
      send('input', chain(w));
    };
    const focus_moved = () => {
      // From the outermost frame of this one's origin around it, so that a
      // move into a frame beside this one is seen too.
      let start = w;
      for (let depth = 0; depth < 64 && start !== start.parent; depth += 1) {
        try {
          if (!start.parent.document) break;
        } catch (error) {
          break;
        }
        start = start.parent;
      }
      for (let at = start, depth = 0; depth < 64; depth += 1) {
        let focused;
        let child;
        try {
          focused = at.document.activeElement;
          child = focused && focused.contentWindow;
          if (!child) return;
          // Throws for a frame that cannot be inspected.
          if (!child.__pelorinSigninWatched) {
            watch(child);
            const activation = child.navigator.userActivation;
            if (!activation || activation.hasBeenActive) send('input', chain(child));
          }
        } catch (error) {
          // Input in a frame activates every frame around it.
          const activation = start.navigator.userActivation;
          if (activation && !activation.isActive) return;
          // A click in the frame leaves the pointer over it (and over each frame around it).
          const by_page = Boolean(activation) && start === start.top && had_input && !tabbed &&
            !focused.matches(':hover');
          send(by_page ? 'focus' : 'input', 'null null ' + origins(at));
          return;
        }
        at = child;
      }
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
  send('frame', chain(window));
  if (window === window.top && window.navigation) {
    window.navigation.addEventListener('navigate', (event) => {
      if (!event.destination.sameDocument) send('navigate', event.destination.url);
    });
  }
  watch(window);
})();)JS";
static_assert(std::string_view(kReportScript).find(kPageIdName) != std::string_view::npos);

// The web process extension (page_id_extension.cpp), in the helper bundle's Contents/PlugIns.
constexpr char kPageIdExtension[] = PELORIN_SIGNIN_EXTENSION;

// A "frame" or "input" report's text: the origin of the document that
// brought the frame's document in, then the frame's chain of origins.
struct FrameReport {
  OriginChain chain;
  bool chosen_by_other_site = false;
};
FrameReport read_frame_report(std::string_view text) {
  std::size_t referrer_end = text.find(' ');
  if (referrer_end == std::string_view::npos) return {};
  std::string_view referrer = text.substr(0, referrer_end);
  std::string_view origins = text.substr(referrer_end + 1);
  return {read_origin_chain(origins), chosen_by_other_site(referrer, origins)};
}

// An address a page goes to is shorter than this; a longer one announces nothing.
constexpr std::size_t kAnnouncedLimit = 1024 * 1024;

// Asked of a new pop-up's first document, in the same world (where the page
// cannot replace `opener`): was it opened by a top-level window, or by a
// frame (and then, where it can be read, which frames are around it)?
constexpr char kOpenerQuery[] = R"JS((() => {
  const opener = window.opener;
  if (!opener) return 'none';
  if (opener === opener.top) return 'top';
  try {
    return 'frame ' + [opener.origin, ...Array.from(opener.location.ancestorOrigins || [])].join(' ');
  } catch (error) {
    return 'frame';
  }
})())JS";

// The engine's navigate event, which says which navigations a top document
// started; WebKitGTK keeps it off by default.
constexpr char kNavigationFeature[] = "NavigationAPI";

void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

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
  // The extension that tells each report's page lies in the bundle's
  // PlugIns; without it no report could be told from another view's.
  std::error_code error;
  std::filesystem::path plugins =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "PlugIns";
  if (error || !std::filesystem::is_regular_file(plugins / kPageIdExtension, error)) {
    g_object_unref(manager);
    g_object_unref(context);
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, plugins.c_str());
  // Loads of callback addresses come here, to be refused: no frame ever loads
  // one, and the top frame's failed load is the callback (on_load_failed).
  webkit_web_context_register_uri_scheme(context, options_.scheme.c_str(), on_callback_request, this, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data_folder_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  WebKitUserContentManager* content = reporting_content();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  Page* page = add_page(gate_.add_signin_page(), view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A document taken back from the page cache would bring back its frames,
  // and the input they had, after its replacement lifted that input.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Pop-ups share these settings. Without the feature no navigation is
  // announced, and none that a frame of another site may have started counts.
  enable_feature(settings, kNavigationFeature);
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

WebSignin::Page* WebSignin::add_page(CallbackGate::PageId id, WebKitWebView* view) {
  pages_.push_back(std::make_unique<Page>(Page{this, id, view}));
  Page* page = pages_.back().get();
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&page->view));
  return page;
}

WebSignin::Page* WebSignin::page_of(guint64 web_page_id) const {
  for (const auto& page : pages_) {
    if (page->view && webkit_web_view_get_page_id(page->view) == web_page_id) return page.get();
  }
  return nullptr;
}

void WebSignin::settle(const CallbackGate::Verdict& verdict) {
  if (verdict.ends) {
    end(SessionEnd::callback, *verdict.ends);
  } else if (verdict.refused && !ended_) {
    update_notice();
    gtk_widget_show(notice_);
  }
}

void WebSignin::update_notice() {
  // The notice invites the user to the page's own button only where that
  // would lift the refusal, never on a page of another site.
  std::string_view text = gate_.input_lifts_all(shown_site_) ? kRefusedNotice : kRefusedElsewhereNotice;
  gtk_label_set_text(GTK_LABEL(notice_), std::string(text).c_str());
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
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_report), this);
  return content;
}

void WebSignin::watch_navigations(WebKitWebView* view, Page* page) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page);
  g_signal_connect(view, "create", G_CALLBACK(on_create), page);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), page);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_main_request), page);
}

void WebSignin::on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<WebSignin*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string_view report = text ? text : "";
  // The page the report came from; one of another page (a view gone, or
  // none of this sign-in) is dropped. A document that runs no script (a
  // sandbox without allow-scripts) runs the reporting script, but the engine
  // tells the extension nothing of it, so its reports come without a page
  // and may be any view's: they go to the sign-in page, where they refuse as
  // they would anywhere, and what they could only allow there (input of the
  // top's own site, an announced navigation) counts for nothing.
  std::size_t id_end = report.find(' ');
  std::string_view id_text = report.substr(0, id_end);
  bool unknown_page = id_text == "none";
  guint64 web_page_id = 0;
  auto [id_last, id_error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), web_page_id);
  bool read = id_error == std::errc() && id_last == id_text.data() + id_text.size();
  Page* page = unknown_page ? self->pages_.front().get() : read ? self->page_of(web_page_id) : nullptr;
  if (!page || id_end == std::string_view::npos) {
    g_free(text);
    return;
  }
  report.remove_prefix(id_end + 1);
  std::size_t space = report.find(' ');
  std::string_view kind = report.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : report.substr(space + 1);
  if (kind == "frame") {
    FrameReport frame = read_frame_report(rest);
    self->gate_.frame_loaded(page->id, frame.chain.own_site);
    if (frame.chosen_by_other_site) self->gate_.document_chosen_by_frame(page->id, frame.chain.top_site);
  } else if (kind == "navigate") {
    if (!unknown_page && rest.size() <= kAnnouncedLimit) self->gate_.navigation_announced(page->id, std::string(rest));
  } else if (kind == "focus") {
    self->gate_.focus_given_to_frame(page->id);
  } else {
    // Input; in a document that a frame of another site chose, it is that
    // frame's. A report that is none of these is input in a frame of another site.
    FrameReport input = kind == "input" ? read_frame_report(rest) : FrameReport{};
    bool own_site = input.chain.own_site && !input.chosen_by_other_site;
    if (!unknown_page || !own_site) self->settle(self->gate_.user_input(page->id, own_site, input.chain.top_site));
  }
  g_free(text);
}

void WebSignin::on_main_request(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                gpointer data) {
  // The top frame's load starts with its main resource (redirects come later).
  if (resource != webkit_web_view_get_main_resource(view)) return;
  auto* page = static_cast<Page*>(data);
  page->self->gate_.navigation_started(page->id, webkit_uri_request_get_uri(request));
}

gboolean WebSignin::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  // Asked for by any frame of the view; the engine's own decision stands.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_is_redirect(action)) return FALSE;
  auto* page = static_cast<Page*>(data);
  page->self->gate_.navigation_requested(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                         webkit_navigation_action_is_user_gesture(action));
  return FALSE;
}

void WebSignin::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<Page*>(data);
  WebSignin* self = page->self;
  if (event == WEBKIT_LOAD_FINISHED) self->gate_.document_loaded(page->id);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  CallbackGate::Site site = uri ? site_of(uri) : std::nullopt;
  self->gate_.document_replaced(page->id, site);
  if (view == self->view_) {
    self->shown_site_ = site;
    self->update_notice();
  }
}

void WebSignin::on_opener_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* page = static_cast<Page*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string answer = text ? text : "";
  g_free(text);
  if (value) g_object_unref(value);
  // No answer (the pop-up went away, or its page would not run the query)
  // is no opener. A frame whose chain is all of its top's site is the page.
  constexpr std::string_view kFrame = "frame";
  CallbackGate::Opener opener = CallbackGate::Opener::none;
  if (answer == "top") {
    opener = CallbackGate::Opener::top_level;
  } else if (answer.starts_with(kFrame)) {
    bool own = answer.size() > kFrame.size() && answer[kFrame.size()] == ' ' &&
               read_origin_chain(std::string_view(answer).substr(kFrame.size() + 1)).own_site;
    opener = own ? CallbackGate::Opener::top_level : CallbackGate::Opener::frame;
  }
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
  // Related to its opener: same web process, data and content manager (its
  // reports say which page they come from), and window.opener works.
  GtkWidget* popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                                             webkit_web_view_get_settings(view), nullptr));
  Page* page = self->add_page(self->gate_.add_popup(opener->id), WEBKIT_WEB_VIEW(popup));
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
