// Window tests of the application layer and the shell's page access, against
// real WebKit views on an X server (the stage starts Xvfb, a window manager and
// a private D-Bus session). Pages come from a small HTTP server on two
// loopback ports: A plays the Loomhall server, B another origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <algorithm>

#include "common/files.h"
#include "desktop/framework/app.h"
#include "desktop/framework/main_thread.h"
#include "desktop/server/page_access.h"
#include "desktop/startup.h"

// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pelorin::desktop {
namespace {

using framework::App;
using framework::Json;

// ---- fixture HTTP server: one thread, one request per connection ----

// How long the server takes to answer for /slow.html.
constexpr std::chrono::milliseconds kSlowPage{800};
// /trickle.html comes in kTricklePieces pieces, kTricklePause apart.
constexpr int kTricklePieces = 16;
constexpr std::chrono::milliseconds kTricklePause{250};

class PageServer {
 public:
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    for (auto& trickle : trickles_) trickle.join();
    for (int client : unanswered_) close(client);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> other_port{0};

 private:
  void serve() {
    for (;;) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      ssize_t n = recv(client, buffer, sizeof buffer - 1, 0);
      std::string request(buffer, n > 0 ? n : 0);
      std::string path = request.substr(request.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      if (path.starts_with("/slow.html")) std::this_thread::sleep_for(kSlowPage);
      if (path.starts_with("/never.png")) {  // asked, never answered
        unanswered_.push_back(client);
        continue;
      }
      std::string body = page(path.substr(0, path.find('?')));
      const char* status = path.starts_with("/error.html")         ? "500 Internal Server Error"
                           : path.starts_with("/missing.html")     ? "404 Not Found"
                           : path.starts_with("/unavailable.html") ? "503 Service Unavailable"
                                                                   : "200 OK";
      // /cut.html promises more than it sends; /reset.html gets no answer at all.
      std::size_t length = body.size() + (path.starts_with("/cut.html") ? 100000 : 0);
      std::string reply = std::string("HTTP/1.1 ") + status +
                          "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(length) + "\r\n\r\n" + body;
      // /stall.html sends half its page and then nothing; /trickle.html sends it a piece at a time.
      if (path.starts_with("/stall.html")) {
        std::size_t half = reply.size() - body.size() / 2;
        send(client, reply.data(), half, MSG_NOSIGNAL);
        unanswered_.push_back(client);
        continue;
      }
      if (path.starts_with("/trickle.html")) {
        trickles_.emplace_back([client, reply] {
          std::size_t piece = reply.size() / kTricklePieces + 1;
          for (std::size_t at = 0; at < reply.size(); at += piece) {
            if (at > 0) std::this_thread::sleep_for(kTricklePause);
            send(client, reply.data() + at, std::min(piece, reply.size() - at), MSG_NOSIGNAL);
          }
          close(client);
        });
        continue;
      }
      if (path.starts_with("/reset.html") || path.starts_with("/cut.html")) {
        if (path.starts_with("/cut.html")) send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        linger reset{1, 0};  // closed with a reset
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else {
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }
  std::string page(const std::string& path) {
    if (path == "/top.html") {
      return "<!doctype html><script>window.reports=[];addEventListener('message',e=>reports.push(e.data));"
             "</script><iframe id=same src=/frame.html></iframe>"
             "<iframe id=cross src=http://127.0.0.1:" + std::to_string(other_port.load()) + "/frame.html></iframe>";
    }
    if (path == "/frame.html") {
      return "<!doctype html><script>parent.postMessage({origin:location.origin,"
             "ticket:typeof window.__PELORIN_WINDOW__,ipc:typeof window.__PELORIN_IPC__,"
             "handler:typeof(window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.pelorin)"
             "},'*')</script>";
    }
    if (path == "/image-never-comes.html") return "<!doctype html><p>text<img src=/never.png>";
    if (path == "/empty.html") return "";
    if (path == "/one.html") return "x";
    if (path == "/stall.html" || path == "/trickle.html") {
      return "<!doctype html><title>long</title><p>" + std::string(4000, 'x') + "<p>end";
    }
    return "<!doctype html><title>blank</title><p>blank";
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> trickles_;
  std::vector<int> unanswered_;
};

// ---- the application and main-loop helpers ----

App* the_app = nullptr;
std::unique_ptr<AppContext> the_context;
PageServer* server_a = nullptr;
PageServer* server_b = nullptr;

// How long a wait for what takes a moment here is bounded (a page load has its own, kLoadLimit).
constexpr std::chrono::seconds kWaitLimit{10};

template <typename Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds limit = kWaitLimit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

std::optional<Json> evaluate(const std::string& label, const std::string& body) {
  // Shared with the callback, which may come after this has given up.
  struct Answer {
    bool finished = false;
    std::optional<std::string> result;
  };
  auto answer = std::make_shared<Answer>();
  the_app->evaluate(label, body, [answer](std::optional<std::string> r) {
    answer->result = std::move(r);
    answer->finished = true;
  });
  if (!pump_until([&] { return answer->finished; })) return std::nullopt;
  if (!answer->result) return std::nullopt;
  return Json::parse(*answer->result, nullptr, false);
}

// Far above a page load here (a fraction of a second), for a busy machine.
constexpr std::chrono::seconds kLoadLimit{180};

// Whether `label` shows `url` with its document (and frames) finished loading
// and no load under way (App::loading: its main resource read back too).
// A load under way is waited for, however long a busy machine makes it (up to
// kLoadLimit); once none is under way (finished, failed or refused by the
// guard), the document has kWaitLimit to show as complete: a load that failed
// is not waited for.
bool page_loaded(const std::string& label, const std::string& url) {
  auto settle_until = std::chrono::steady_clock::now() + kWaitLimit;
  bool loaded = false;
  pump_until(
      [&] {
        const bool under_way = the_app->loading(label) == true;
        auto state = evaluate(label, "return location.href + ' ' + document.readyState");
        loaded = state && state->is_string() && *state == url + " complete";
        const auto now = std::chrono::steady_clock::now();
        if (under_way) settle_until = now + kWaitLimit;
        return (loaded && !under_way) || now > settle_until;
      },
      kLoadLimit);
  return loaded;
}

// Opens `label` on `url` and waits until its document (and frames) finished loading.
void open(const std::string& label, const std::string& url, std::string init_script = {},
          std::function<bool(const std::string&)> guard = nullptr) {
  framework::WindowOptions options;
  options.label = label;
  options.url = url;
  options.title = label;
  options.width = 400;
  options.height = 300;
  options.init_script = std::move(init_script);
  options.navigation_guard = std::move(guard);
  ASSERT_TRUE(the_app->create_window(options)) << label;
  ASSERT_TRUE(page_loaded(label, url)) << "page did not load: " << url;
}

void close_all() {
  for (const auto& label : the_app->window_labels()) the_app->destroy(label);
  pump_for(std::chrono::milliseconds(50));
}

Json invoke(const std::string& label, const std::string& command, const Json& args = Json::object()) {
  auto result = evaluate(label, "return await window.__PELORIN_IPC__.invoke(" + Json(command).dump() + "," +
                                    args.dump() + ").then(v=>({ok:true,value:v}),e=>({ok:false,error:String(e)}))");
  return result.value_or(Json("no answer"));
}

class Windows : public ::testing::Test {
 protected:
  void TearDown() override { close_all(); }
};

// ---- the launch ticket ----

TEST_F(Windows, TicketIsAReadOnlyHiddenPropertyOfTheServersTopFrameOnly) {
  std::string script = page_init_script_for(server_a->base(), make_launch_ticket());
  open("main", server_a->base() + "/top.html", script);
  ASSERT_TRUE(pump_until([] {
    auto n = evaluate("main", "return window.reports.length");
    return n && *n == 2;
  }));
  auto top = evaluate("main", R"(
    const d = Object.getOwnPropertyDescriptor(window, '__PELORIN_WINDOW__');
    let threw = false; try { 'use strict'; window.__PELORIN_WINDOW__ = 'x'; delete window.__PELORIN_WINDOW__; } catch (e) { threw = true; }
    const reports = {}; for (const r of window.reports) reports[r.origin === location.origin ? 'same' : 'cross'] = r;
    return {value: d && d.value, enumerable: d && d.enumerable, writable: d && d.writable,
            configurable: d && d.configurable, listed: Object.keys(window).includes('__PELORIN_WINDOW__'),
            after: window.__PELORIN_WINDOW__, reports};)");
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)["value"], make_launch_ticket());
  EXPECT_EQ((*top)["enumerable"], false);
  EXPECT_EQ((*top)["writable"], false);
  EXPECT_EQ((*top)["configurable"], false);
  EXPECT_EQ((*top)["listed"], false);
  EXPECT_EQ((*top)["after"], make_launch_ticket());
  // Frames, of the same origin or another, get neither the ticket nor the bridge.
  for (const char* frame : {"same", "cross"}) {
    const Json& r = (*top)["reports"][frame];
    EXPECT_EQ(r["ticket"], "undefined") << frame;
    EXPECT_EQ(r["ipc"], "undefined") << frame;
    EXPECT_EQ(r["handler"], "undefined") << frame;
  }
  EXPECT_EQ((*top)["reports"]["cross"]["origin"], server_b->base());
}

TEST_F(Windows, OtherOriginsGetNoTicket) {
  open("pop-1", server_b->base() + "/blank.html", page_init_script_for(server_a->base(), make_launch_ticket()));
  EXPECT_EQ(evaluate("pop-1", "return typeof window.__PELORIN_WINDOW__"), Json("undefined"));
  // Without a known server the script is empty: nothing is defined anywhere.
  open("pop-2", server_a->base() + "/blank.html", page_init_script_for(std::nullopt, make_launch_ticket()));
  EXPECT_EQ(evaluate("pop-2", "return typeof window.__PELORIN_WINDOW__"), Json("undefined"));
}

// A window that follows the server to another port takes a new start script:
// from its next document on the ticket goes to the new origin alone, and the bridge stays.
TEST_F(Windows, TheTicketMovesWithTheStartScript) {
  open("pop-1", server_a->base() + "/blank.html", page_init_script_for(server_a->base(), make_launch_ticket()));
  EXPECT_EQ(evaluate("pop-1", "return typeof window.__PELORIN_WINDOW__"), Json("string"));
  ASSERT_TRUE(the_app->set_init_script("pop-1", page_init_script_for(server_b->base(), make_launch_ticket())));
  the_app->navigate("pop-1", server_b->base() + "/blank.html");
  ASSERT_TRUE(page_loaded("pop-1", server_b->base() + "/blank.html"));
  EXPECT_EQ(evaluate("pop-1", "return window.__PELORIN_WINDOW__"), Json(make_launch_ticket()));
  EXPECT_EQ(evaluate("pop-1", "return typeof window.__PELORIN_IPC__.invoke"), Json("function"));
  the_app->navigate("pop-1", server_a->base() + "/blank.html");
  ASSERT_TRUE(page_loaded("pop-1", server_a->base() + "/blank.html"));
  EXPECT_EQ(evaluate("pop-1", "return typeof window.__PELORIN_WINDOW__"), Json("undefined"));
  EXPECT_FALSE(the_app->set_init_script("no-such-window", ""));
}

// ---- the navigation guard ----

TEST_F(Windows, NavigationAwayFromTheServerIsRefused) {
  auto guard = [](const std::string& url) { return is_allowed_navigation_with(url, server_a->base()); };
  open("main", server_a->base() + "/blank.html", "", guard);
  evaluate("main", "location.href = " + Json(server_b->base() + "/blank.html").dump());
  pump_for(std::chrono::milliseconds(700));
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/blank.html");
  evaluate("main", "location.href = 'https://example.invalid/'");
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/blank.html");
  // The guard lets app-local pages through, but a server page cannot open one:
  // it would run with the local grants.
  evaluate("main", "location.href = 'pelorin://localhost/index.html'");
  pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/blank.html");
  // A page of the server itself may be opened.
  evaluate("main", "location.href = " + Json(server_a->base() + "/frame.html").dump());
  EXPECT_TRUE(page_loaded("main", server_a->base() + "/frame.html"));
}

// A load counts as under way from the ask until its page has come whole, or
// the guard has refused it: a refused page never commits and leaves the old
// one.
TEST_F(Windows, ALoadIsUnderWayUntilItFinishesOrIsRefused) {
  auto guard = [](const std::string& url) { return is_allowed_navigation_with(url, server_a->base()); };
  open("main", server_a->base() + "/blank.html", "", guard);
  EXPECT_EQ(the_app->loading("main"), false);
  ASSERT_TRUE(the_app->navigate("main", server_b->base() + "/blank.html"));
  EXPECT_EQ(the_app->loading("main"), true) << "asked for";
  ASSERT_TRUE(pump_until([] { return the_app->loading("main") == false; }, kLoadLimit)) << "refused";
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/blank.html");

  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(the_app->navigate("main", server_a->base() + "/slow.html"));
  ASSERT_TRUE(pump_until([] { return the_app->loading("main") == false; }, kLoadLimit));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kSlowPage) << "under way while the server took its time";
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/slow.html");

  // The page itself has come whole: an image it asks for that never comes
  // keeps no load under way.
  ASSERT_TRUE(the_app->navigate("main", server_a->base() + "/image-never-comes.html"));
  ASSERT_TRUE(pump_until([] { return the_app->loading("main") == false; }, kLoadLimit));
  EXPECT_EQ(the_app->url("main"), server_a->base() + "/image-never-comes.html");
  EXPECT_EQ(the_app->page_failed("main"), false);
  EXPECT_FALSE(the_app->loading("no-such-window").has_value());
}

// A page counts as failed when its load failed (the engine's error page then
// shows at its address), its server answered with an HTTP error or with
// nothing at all; pages of other schemes carry no status.
TEST_F(Windows, APageFailsWhenItsLoadFailsOrItsServerAnswersWithAnError) {
  open("main", server_a->base() + "/blank.html");
  EXPECT_EQ(the_app->page_failed("main"), false);
  struct Case {
    const char* name;
    std::string url;
    bool failed;
  } cases[] = {
      {"the connection reset", server_a->base() + "/reset.html", true},
      {"loaded", server_a->base() + "/blank.html", false},
      {"HTTP 500", server_a->base() + "/error.html", true},
      {"an app-local page", "pelorin://localhost/index.html", false},
      {"HTTP 404", server_a->base() + "/missing.html", true},
      {"the blank page", "about:blank", false},
      {"cut short after it committed", server_a->base() + "/cut.html", true},
      {"HTTP 200 with an empty body", server_a->base() + "/empty.html", true},
      {"a body of one character", server_a->base() + "/one.html", false},
      {"loaded again", server_a->base() + "/blank.html", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(the_app->navigate("main", c.url));
    ASSERT_TRUE(pump_until([&] { return the_app->url("main") == c.url && the_app->loading("main") == false; },
                           std::chrono::seconds(60)))
        << c.name << ": shows " << the_app->url("main").value_or("no window");
    EXPECT_EQ(the_app->page_failed("main"), c.failed) << c.name;
  }
  EXPECT_FALSE(the_app->page_failed("no-such-window").has_value());
}

// ---- the context menu ----

WebKitWebView* view_of(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (t && t == title && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// The engine offers Back and Forward in a page's context menu; a window sent
// to wait for its server keeps the waiting page in its history, and Back would
// leave it there. The windows' menus offer neither; the rest stays.
TEST_F(Windows, TheContextMenuOffersNoWayBackOrForward) {
  open("pill", server_a->base() + "/blank.html");
  WebKitWebView* view = view_of("pill");
  ASSERT_NE(view, nullptr);
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_COPY}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  auto* hit = WEBKIT_HIT_TEST_RESULT(
      g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, nullptr));
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "context-menu", menu, event, hit, &handled);
  std::vector<int> left;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                    WEBKIT_CONTEXT_MENU_ACTION_COPY}));
  EXPECT_FALSE(handled) << "the engine shows what is left";
  gdk_event_free(event);
  g_object_unref(hit);
  g_object_unref(menu);
}

// A window that keeps its page on failure (a window waiting for its server)
// stays on it when a load fails or comes with an answer it refuses: the
// engine's error page and the refused answer's body never show, not even for
// a moment. An answer it takes shows as usual.
TEST_F(Windows, AWindowKeepingItsPageOnFailureStaysOnItsPage) {
  const std::string waiting = "pelorin://localhost/index.html";
  open("main", waiting);
  auto success_only = [](unsigned status) { return status >= 200 && status < 400; };
  ASSERT_TRUE(the_app->keep_page_on_failure("main", success_only));
  struct Case {
    const char* name;
    std::string url;
    std::function<bool(unsigned)> shown;
    std::string stays_on;
    unsigned status;
  } cases[] = {
      {"the connection reset", server_a->base() + "/reset.html", success_only, waiting, 0},
      {"HTTP 503", server_a->base() + "/unavailable.html", success_only, waiting, 0},
      {"HTTP 500", server_a->base() + "/error.html", success_only, waiting, 0},
      {"HTTP 404 refused", server_a->base() + "/missing.html", success_only, waiting, 0},
      {"HTTP 404 taken", server_a->base() + "/missing.html", [](unsigned status) { return status == 404; },
       server_a->base() + "/missing.html", 404},
      {"loaded", server_a->base() + "/blank.html", success_only, server_a->base() + "/blank.html", 200},
      {"kept no more: the error page shows at the failed address", server_a->base() + "/reset.html", nullptr,
       server_a->base() + "/reset.html", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(the_app->navigate("main", waiting));
    ASSERT_TRUE(page_loaded("main", waiting)) << c.name;
    ASSERT_TRUE(the_app->keep_page_on_failure("main", c.shown));
    ASSERT_TRUE(the_app->navigate("main", c.url));
    std::set<std::string> shown;
    ASSERT_TRUE(pump_until(
        [&] {
          shown.insert(the_app->url("main").value_or(""));
          return the_app->loading("main") == false && the_app->url("main") == c.stays_on;
        },
        std::chrono::seconds(60)))
        << c.name << ": shows " << the_app->url("main").value_or("no window");
    pump_for(std::chrono::milliseconds(300));
    shown.insert(the_app->url("main").value_or(""));
    EXPECT_EQ(shown.size(), c.stays_on == waiting ? 1U : 2U) << c.name;
    EXPECT_EQ(the_app->url("main"), c.stays_on) << c.name;
    EXPECT_EQ(the_app->page_status("main"), c.status) << c.name;
  }
  EXPECT_FALSE(the_app->keep_page_on_failure("no-such-window", nullptr));
  EXPECT_FALSE(the_app->page_status("no-such-window").has_value());
}

// The engine tells when data comes for the load under way: a page that keeps
// arriving moves on with each piece; one that stalled after it committed
// shows no move, though its load is still under way.
TEST_F(Windows, ALoadMovesWhileItsPageArrivesAndNotOnceItStalls) {
  open("main", server_a->base() + "/blank.html");
  using Clock = std::chrono::steady_clock;
  const std::string trickle = server_a->base() + "/trickle.html";
  ASSERT_TRUE(the_app->navigate("main", trickle));
  Clock::duration longest_still{};
  ASSERT_TRUE(pump_until(
      [&] {
        if (auto moved = the_app->load_progressed("main")) {
          longest_still = std::max(longest_still, Clock::now() - *moved);
        }
        return the_app->url("main") == trickle && the_app->loading("main") == false;
      },
      kLoadLimit));
  EXPECT_EQ(the_app->page_failed("main"), false);
  EXPECT_LT(longest_still, kTricklePause * 4) << "the page took " << kTricklePieces * kTricklePause.count() << " ms";

  const std::string stall = server_a->base() + "/stall.html";
  ASSERT_TRUE(the_app->navigate("main", stall));
  ASSERT_TRUE(pump_until([&] { return the_app->url("main") == stall; }, kLoadLimit)) << "half the page committed";
  pump_for(std::chrono::milliseconds(500));
  auto moved = the_app->load_progressed("main");
  ASSERT_TRUE(moved.has_value());
  pump_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(the_app->load_progressed("main"), moved) << "no move while nothing comes";
  EXPECT_EQ(the_app->loading("main"), true);
  ASSERT_TRUE(the_app->navigate("main", server_a->base() + "/blank.html"));
  EXPECT_GT(*the_app->load_progressed("main"), *moved) << "a new ask moves it";
  // After a stalled load, a load of the same server that the server resets
  // can stay under way in the engine with nothing coming (the shell's bound
  // without progress stops such a load): rows of resets on this server come
  // before this test.
  EXPECT_TRUE(page_loaded("main", server_a->base() + "/blank.html"));
  EXPECT_FALSE(the_app->load_progressed("no-such-window").has_value());
}

// ---- the bridge and its access check ----

TEST_F(Windows, BridgeAllowsAndRefusesByWindowAndOrigin) {
  std::string page = server_a->base() + "/blank.html?app=1#x";
  for (const char* label : {"main", "pill", "status", "card", "half", "pop-1", "Pill"}) open(label, page);
  open("placement", framework::app_url("move.html"));
  struct Case {
    const char* label;
    const char* command;
    Json args;
    std::optional<std::string> refusal;  // none: allowed
  } cases[] = {
      {"pill", "plugin:window|hide", Json::object(), std::nullopt},
      {"status", "plugin:window|hide", Json::object(), "Command plugin:window|hide not allowed by ACL"},
      {"Pill", "plugin:window|hide", Json::object(), "Command plugin:window|hide not allowed by ACL"},
      {"card", "plugin:event|listen", {{"event", "x"}}, std::nullopt},
      {"half", "plugin:event|listen", {{"event", "x"}}, "Command plugin:event|listen not allowed by ACL"},
      {"pop-1", "plugin:event|emit", {{"event", "x"}}, "Command plugin:event|emit not allowed by ACL"},
      {"main", "plugin:window|start_dragging", Json::object(), std::nullopt},
      {"main", "plugin:window|set_position", {{"x", 1}, {"y", 1}}, "Command plugin:window|set_position not allowed by ACL"},
      {"status", "plugin:window|set_position", {{"x", 5}, {"y", 5}}, std::nullopt},
      {"main", "placement_info", Json::object(), "Command placement_info not allowed by ACL"},
      {"main", "plugin:window|set_title", {{"title", "x"}}, "Command plugin:window|set_title not allowed by ACL"},
      {"placement", "placement_info", Json::object(), std::nullopt},
      {"placement", "plugin:app|version", Json::object(), std::nullopt},
      {"placement", "move_to_applications", Json::object(), "Command move_to_applications not found"},
      {"placement", "plugin:window|set_position", {{"x", 1}, {"y", 1}}, "Command plugin:window|set_position not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Json reply = invoke(c.label, c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(reply, Json({{"ok", false}, {"error", *c.refusal}})) << c.label << " " << c.command;
    } else {
      EXPECT_EQ(reply["ok"], true) << c.label << " " << c.command << " " << reply.dump();
    }
  }
  EXPECT_EQ(invoke("placement", "plugin:app|version")["value"], "0.3.409");
  EXPECT_EQ(invoke("placement", "placement_info")["value"], Json({{"kind", nullptr}}));
}

// The web processes this test program runs (WebKit starts them as its children).
int web_processes() {
  std::vector<std::string> pids{std::to_string(getpid())};
  int count = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pids[i] + "/task", ec)) {
      auto children = files::read_all(task.path() / "children");
      if (!children) continue;
      std::istringstream in(*children);
      for (std::string pid; in >> pid;) {
        pids.push_back(pid);
        auto comm = files::read_all("/proc/" + pid + "/comm");
        if (comm && comm->starts_with("WebKitWebProces")) ++count;
      }
    }
  }
  return count;
}

TEST_F(Windows, WindowsOfOneOriginShareAWebProcess) {
  // The processes of earlier windows end on their own once their windows are gone.
  ASSERT_TRUE(pump_until([] { return web_processes() == 0; }));
  open("main", server_a->base() + "/blank.html");
  open("pill", server_a->base() + "/blank.html?app=1");
  EXPECT_EQ(web_processes(), 1);
  open("pop-1", server_b->base() + "/blank.html");
  open("placement", framework::app_url("move.html"));
  EXPECT_EQ(web_processes(), 3);
  // Each view still answers for itself: the pill page may hide its window,
  // the main page in the same process may not, and the app-local page keeps its grants.
  EXPECT_EQ(invoke("pill", "plugin:window|hide")["ok"], true);
  EXPECT_EQ(invoke("main", "plugin:window|hide"),
            Json({{"ok", false}, {"error", "Command plugin:window|hide not allowed by ACL"}}));
  EXPECT_EQ(invoke("placement", "placement_info")["ok"], true);
  // A window joins the process of the origin its page shows now.
  the_app->navigate("pop-1", server_a->base() + "/frame.html");
  ASSERT_TRUE(page_loaded("pop-1", server_a->base() + "/frame.html"));
  open("half", server_b->base() + "/blank.html");
  EXPECT_EQ(web_processes(), 4);
}

TEST_F(Windows, ThePageCannotClaimAnotherWindowOrOrigin) {
  open("status", server_a->base() + "/blank.html");
  // A hand-made request with fields naming another window and the app-local origin.
  auto reply = evaluate("status", R"(
    return await new Promise(resolve => {
      addEventListener('pelorin-ipc-reply', e => { const m = JSON.parse(e.detail); if (m.id === 999) resolve(m); });
      dispatchEvent(new CustomEvent('pelorin-ipc-request', {detail: JSON.stringify({id: 999,
        cmd: 'plugin:window|hide', args: {}, window: 'pill', label: 'pill', origin: 'pelorin://localhost',
        url: 'pelorin://localhost/index.html', local: true})}));
    });)");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["error"], "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(the_app->is_visible("status"), true);
}

TEST_F(Windows, APageNavigatedAwayLosesTheLocalGrants) {
  open("placement", framework::app_url("move.html"));
  EXPECT_EQ(invoke("placement", "placement_info")["ok"], true);
  the_app->navigate("placement", server_a->base() + "/blank.html");
  ASSERT_TRUE(page_loaded("placement", server_a->base() + "/blank.html"));
  EXPECT_EQ(invoke("placement", "placement_info"),
            Json({{"ok", false}, {"error", "Command placement_info not allowed by ACL"}}));
}

// ---- app events ----

TEST_F(Windows, EventsTravelBetweenPagesAndNativeListeners) {
  open("card", server_a->base() + "/blank.html");
  open("pill", server_a->base() + "/blank.html");
  Json from_page;
  auto id = the_app->listen("pelorin-card", [&](const std::string&, const Json& payload) { from_page = payload; });
  evaluate("card", "return await window.__PELORIN_IPC__.emit('pelorin-card', {height: 120, text: 'a\u2019b'})");
  EXPECT_TRUE(pump_until([&] { return !from_page.is_null(); }));
  EXPECT_EQ(from_page, Json({{"height", 120}, {"text", "a\u2019b"}}));
  the_app->unlisten(id);

  for (const char* label : {"card", "pill"}) {
    evaluate(label, "window.got = []; await window.__PELORIN_IPC__.listen('to-page', e => window.got.push(e.payload)); return 1");
  }
  the_app->emit_to("card", "to-page", Json({{"n", 1}}));
  the_app->emit("to-page", Json({{"n", 2}}));
  EXPECT_TRUE(pump_until([] { return evaluate("card", "return window.got.length") == Json(2); }));
  EXPECT_EQ(evaluate("card", "return window.got"), Json::parse(R"([{"n":1},{"n":2}])"));
  EXPECT_TRUE(pump_until([] { return evaluate("pill", "return window.got.length") == Json(1); }));
  EXPECT_EQ(evaluate("pill", "return window.got"), Json::parse(R"([{"n":2}])"));
}

// ---- embedded pages through the app-local scheme ----

TEST_F(Windows, EmbeddedPagesArriveByteForByte) {
  int n = 0;
  for (const char* key : {"/index.html", "/move.html", "/icon.svg"}) {
    std::string label = "page-" + std::to_string(++n);
    open(label, framework::app_url(key));
    bool finished = false;
    std::optional<std::string> got;
    the_app->document_bytes(label, [&](std::optional<std::string> bytes) {
      got = std::move(bytes);
      finished = true;
    });
    ASSERT_TRUE(pump_until([&] { return finished; }));
    auto expected = the_context->pages->get_page(key);
    ASSERT_TRUE(got && expected) << key;
    EXPECT_EQ(*got, std::string(expected->begin(), expected->end())) << key;
  }
}

// ---- overlay windows ----

std::vector<std::string> wm_state(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  std::vector<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(display);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<unsigned long> wm_desktop(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> desktop;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success && data && count == 1) {
    desktop = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return desktop;
}

TEST_F(Windows, OverlayWindowsStayAboveOnAllWorkspacesOutOfTheTaskbar) {
  open("pill", server_a->base() + "/blank.html");
  open("main", server_a->base() + "/blank.html");
  auto pill = the_app->native_window("pill");
  auto main = the_app->native_window("main");
  ASSERT_TRUE(pill && main);
  the_app->make_overlay("pill");
  std::vector<std::string> expected = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_SKIP_TASKBAR"};
  EXPECT_TRUE(pump_until([&] {
    auto state = wm_state(*pill);
    return std::includes(state.begin(), state.end(), expected.begin(), expected.end());
  })) << "pill state: " << ::testing::PrintToString(wm_state(*pill));
  EXPECT_EQ(wm_desktop(*pill), 0xFFFFFFFFul);  // on every workspace
  EXPECT_NE(wm_desktop(*main), 0xFFFFFFFFul);
  auto plain = wm_state(*main);
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "_NET_WM_STATE_ABOVE"), plain.end());
}

bool x_mapped(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  XWindowAttributes attributes{};
  bool mapped = XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
  XCloseDisplay(display);
  return mapped;
}

TEST_F(Windows, AHeldWindowStaysUnmappedWhateverIsAskedThenGetsBackWhatItHad) {
  open("pill", server_a->base() + "/blank.html");  // its page may show and hide its window
  open("card", server_a->base() + "/blank.html");
  the_app->hide("card");
  auto pill = the_app->native_window("pill");
  ASSERT_TRUE(pill);
  ASSERT_TRUE(pump_until([&] { return x_mapped(*pill); }));
  for (const char* label : {"pill", "card"}) ASSERT_TRUE(the_app->hold_hidden(label, true));
  EXPECT_TRUE(pump_until([&] { return !x_mapped(*pill); }));
  // Shows asked meanwhile, by its page (answered once carried out) or the
  // application, only change what it gets back; a second hold keeps that.
  EXPECT_EQ(invoke("pill", "plugin:window|hide")["ok"], true);
  EXPECT_EQ(invoke("pill", "plugin:window|show")["ok"], true);
  the_app->show_without_focus("pill");
  the_app->focus("pill");
  the_app->hold_hidden("pill", true);
  EXPECT_EQ(the_app->is_visible("pill"), false);
  EXPECT_FALSE(x_mapped(*pill));
  // Released: the pill comes back, the card that was hidden stays hidden.
  for (const char* label : {"pill", "card"}) ASSERT_TRUE(the_app->hold_hidden(label, false));
  EXPECT_EQ(the_app->is_visible("card"), false);
  EXPECT_TRUE(pump_until([&] { return x_mapped(*pill); }));
  // Not held any more: its page hides it at once.
  EXPECT_EQ(invoke("pill", "plugin:window|hide")["ok"], true);
  EXPECT_EQ(the_app->is_visible("pill"), false);
}

// ---- work held back until a window's first page ----

framework::WindowOptions slow_window(const std::string& label) {
  framework::WindowOptions options;
  options.label = label;
  options.url = server_a->base() + "/slow.html";
  options.title = label;
  return options;
}

TEST_F(Windows, WorkWaitsForAWindowsFirstPageButNoLongerThanItsLimit) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  the_app->after_first_load("none", [&] { ++runs; }, seconds(60));
  EXPECT_EQ(runs, 1) << "no such window: at once";

  // Not before the first page has loaded, and long before the limit.
  ASSERT_TRUE(the_app->create_window(slow_window("main")));
  auto start = Clock::now();
  Clock::time_point ran_at{};
  the_app->after_first_load("main", [&] { ran_at = Clock::now(); }, seconds(60));
  ASSERT_TRUE(pump_until([&] { return ran_at != Clock::time_point{}; }, kLoadLimit));
  EXPECT_GE(ran_at - start, kSlowPage);
  EXPECT_EQ(evaluate("main", "return document.readyState").value_or(Json()), "complete");
  runs = 0;
  the_app->after_first_load("main", [&] { ++runs; }, seconds(60));
  EXPECT_EQ(runs, 1) << "first page done: at once";

  // A first page slower than the limit: at the limit, and only once.
  runs = 0;
  ASSERT_TRUE(the_app->create_window(slow_window("card")));
  start = Clock::now();
  the_app->after_first_load("card", [&] { ++runs; }, milliseconds(50));
  ASSERT_TRUE(pump_until([&] { return runs == 1; }, seconds(10)));
  EXPECT_LT(Clock::now() - start, kSlowPage);
  ASSERT_TRUE(page_loaded("card", server_a->base() + "/slow.html"));
  EXPECT_EQ(runs, 1);

  // A window that goes before its first page has loaded: when it goes.
  runs = 0;
  ASSERT_TRUE(the_app->create_window(slow_window("half")));
  the_app->after_first_load("half", [&] { ++runs; }, seconds(60));
  EXPECT_EQ(runs, 0);
  the_app->destroy("half");
  EXPECT_TRUE(pump_until([&] { return runs == 1; }, seconds(10)));
  pump_for(kSlowPage);  // the server's late answer reaches no window
}

// ---- window state ----

void request_close(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[1] = 2;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

TEST_F(Windows, ClosedWindowsComeBackWhereTheyWereExceptTheExcludedOnes) {
  std::string state_file = the_app->config_dir() + "/.window-state.json";
  for (const char* label : {"main", "pill"}) {
    open(label, server_a->base() + "/blank.html");
    the_app->set_size(label, {700, 500});
    the_app->set_position(label, {120, 90});
    ASSERT_TRUE(pump_until([&] { return the_app->outer_size(label).value_or(framework::Size{}).width == 700; }));
    pump_for(std::chrono::milliseconds(300));
    request_close(*the_app->native_window(label));
    ASSERT_TRUE(pump_until([&] { return !the_app->has_window(label); })) << label;
  }
  auto saved = Json::parse(files::read_all(state_file).value_or("null"), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << state_file;
  EXPECT_FALSE(saved.contains("pill"));
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"]["width"], 700);
  EXPECT_EQ(saved["main"]["height"], 500);

  open("main", server_a->base() + "/blank.html");  // built at 400 x 300
  ASSERT_TRUE(pump_until([] { return the_app->outer_size("main").value_or(framework::Size{}).width == 700; }));
  EXPECT_EQ(the_app->outer_size("main")->height, 500);
}

// ---- start-up failure ----

TEST(Startup, AFailingContextBuildExits101) {
  char arg0[] = "app.pelorin.desktop";
  char* argv[] = {arg0, nullptr};
  std::string runtime = "/tmp/pelorin-gui-startup-" + std::to_string(getpid());
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int status = desktop_main(1, argv, [](EmbeddedPageSet) -> std::expected<AppContext, std::string> {
    return std::unexpected("broken pattern");
  });
  rmdir(runtime.c_str());
  EXPECT_EQ(status, 101);
}

}  // namespace
}  // namespace pelorin::desktop

int main(int argc, char** argv) {
  using namespace pelorin::desktop;
  ::testing::InitGoogleTest(&argc, argv);
  auto context = build_app_context(EmbeddedPageSet());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 1;
  }
  the_context = std::make_unique<AppContext>(std::move(*context));
  PageServer a, b;
  a.other_port = b.port();
  b.other_port = a.port();
  server_a = &a;
  server_b = &b;
  pelorin::framework::AppConfig config;
  config.identifier = "app.pelorin.desktop.guitest";
  config.product_name = "Pelorin";
  config.version = the_context->settings.version.value_or("");
  config.pages = page_lookup_for(*the_context->pages);
  // Server A plays this user's proved server.
  config.access = access_check_for(the_context->access, [] { return std::optional<std::string>(server_a->base()); });
  config.invoke = [](App&, const pelorin::framework::CallSite&, std::string_view command,
                     const Json&) -> std::optional<pelorin::framework::CommandReply> {
    if (command == "placement_info") return pelorin::framework::CommandReply{true, Json({{"kind", nullptr}}), ""};
    return std::nullopt;
  };
  // Window state goes to a private configuration folder of this run.
  std::string config_home = "/tmp/pelorin-gui-config-" + std::to_string(getpid());
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  config.window_state_excluded = {"pill", "card", "status", "half"};
  auto app = App::create(std::move(config));
  if (!app) {
    std::fprintf(stderr, "no display: %s\n", app.error().c_str());
    return 1;
  }
  the_app = app->get();
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(config_home);
  std::fflush(nullptr);
  std::_Exit(status);
}
