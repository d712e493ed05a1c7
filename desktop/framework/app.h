// The desktop application layer: GTK windows showing WebKit views, app-local
// pages from a custom URI scheme, the page bridge with its per-call access
// check, app events, and the run-event and window-event hooks.
//
// Threads: every public member may be called from any thread. Window work is
// marshalled to the GTK main thread (inline when already there); members that
// return an answer wait for it. The application's own main-thread work goes
// through run_on_main and defer_on_main (main_thread.h).
//
// The page bridge, as pages see it (top frame only; frames get nothing):
//
//   window.__PELORIN_IPC__.invoke(command, args)        -> Promise
//       command: text, e.g. "plugin:window|hide" or an application command
//       such as "placement_info"; args: a JSON-serialisable object (default {}).
//       Resolves with the command's JSON result; rejects with a text, e.g.
//       "Command plugin:window|hide not allowed by ACL".
//   window.__PELORIN_IPC__.listen(event, handler)       -> Promise<unlisten()>
//       handler receives {event, payload}; registers through
//       "plugin:event|listen" {event} (so the access check applies).
//   window.__PELORIN_IPC__.emit(event, payload)         -> Promise
//       "plugin:event|emit" {event, payload}: to native listeners and every
//       window that listens.
//   window.__PELORIN_IPC__.emitTo(target, event, payload) -> Promise
//       "plugin:event|emit_to" {target, event, payload}: to native listeners
//       and the window labelled `target` only.
//   Drag region: a left press on an element carrying the attribute
//   data-pelorin-drag-region calls "plugin:window|start_dragging"; a
//   double-click calls "plugin:window|internal_toggle_maximize".
//
// The caller's window label comes from the view the message arrived on and its
// origin from that view's committed URI (app-local pages are Local, anything
// else Remote with its full URL); nothing in the message is trusted for either.
#pragma once

#include <cstdint>
#include <expected>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/framework/window_options.h"

namespace pelorin::framework {

using Json = nlohmann::json;

// Where a bridge call comes from, as the framework establishes it.
struct CallSite {
  std::string window_label;
  std::string webview_label;  // equals window_label for every window of this layer
  bool local = false;         // page served from the app-local page set
  std::string url;            // the page's committed URL
};

enum class Access {
  app_command,  // hand the call to the application's command handler
  allowed,     // run the framework's built-in command
  refused,
};

// Decides every bridge call before anything runs.
using AccessCheck = std::function<Access(std::string_view command, const CallSite&)>;

// An app-local page as served.
struct AppPage {
  std::string mime_type;
  std::string content;
};
// App-local pages by path below the app's origin ("/index.html", "/" for the
// start); nullopt when there is nothing to serve.
using PageLookup = std::function<std::optional<AppPage>(std::string_view path)>;

struct CommandReply {
  bool ok = true;
  Json value;         // result when ok
  std::string error;  // rejection text otherwise
};

class App;

// Application command handler: nullopt means "not handled". Each call runs on
// a thread of its own, never on the main thread, so it may block (calls may
// overlap); its reply goes back to the page when it returns.
using InvokeHandler =
    std::function<std::optional<CommandReply>(App&, const CallSite&, std::string_view command, const Json& args)>;

struct RunEvent {
  enum class Kind { exit_requested, files_opened, reopen };
  Kind kind = Kind::exit_requested;
  std::optional<int> exit_code;     // exit_requested: present for an explicit exit
  std::vector<std::string> files;   // files_opened: file URLs
  bool prevent_exit = false;        // set by the handler to refuse an exit without a code
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  Kind kind = Kind::close_requested;
  bool prevent_close = false;  // close_requested: set by the handler to keep the window
};

struct AppConfig {
  std::string identifier;    // names the data and configuration folders
  std::string product_name;
  std::string version;
  PageLookup pages;
  AccessCheck access;
  InvokeHandler invoke;
  // Runs once on the main thread when the event loop has started; an error
  // stops the application.
  std::function<std::expected<void, std::string>(App&)> setup;
  // File URLs of the launch's own arguments: raised as a files_opened run event
  // just before the setup hook runs.
  std::vector<std::string> launch_files;
  std::function<void(App&, const std::string& label, WindowEvent&)> on_window_event;
  std::function<void(App&, RunEvent&)> on_run_event;
  // Any mouse button pressed in any window of the application (main thread).
  std::function<void()> on_mouse_down;
  // Window-state persistence: windows with these labels are neither saved nor restored.
  bool window_state = true;
  std::vector<std::string> window_state_excluded;
  // Icon for every window (RGBA, rows from the top); empty: none.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};

// A monitor in logical pixels of the global desktop space.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1;
  std::string name;
};

class App {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread.
  // Fails when no display can be opened.
  static std::expected<std::unique_ptr<App>, std::string> create(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until exit; returns the exit status. Main thread only.
  int run();
  // Asks for an exit with a code: on_run_event sees it, and it always proceeds.
  void exit(int code);

  // Raises a files_opened run event with these file URLs on the main thread
  // (files handed over by a later launch).
  void open_files(std::vector<std::string> urls);

  // Windows, by label.
  bool create_window(const WindowOptions& options);
  // From another thread: whether the window exists as of the main thread's
  // last create or destroy, without waiting for tasks queued before the call.
  bool has_window(const std::string& label);
  std::vector<std::string> window_labels();
  bool show(const std::string& label);
  bool hide(const std::string& label);
  bool focus(const std::string& label);  // present, raise and give focus
  bool unminimize(const std::string& label);
  bool destroy(const std::string& label);
  std::optional<bool> is_visible(const std::string& label);
  std::optional<bool> is_minimized(const std::string& label);
  std::optional<bool> is_focused(const std::string& label);
  bool set_position(const std::string& label, Position position);
  bool set_size(const std::string& label, Size size);
  std::optional<Position> outer_position(const std::string& label);
  std::optional<Size> outer_size(const std::string& label);
  std::optional<double> scale_factor(const std::string& label);
  bool set_title(const std::string& label, const std::string& title);
  bool navigate(const std::string& label, const std::string& url);
  // Replaces the window's start script (WindowOptions::init_script) from its
  // next document on; the bridge's own scripts stay.
  bool set_init_script(const std::string& label, const std::string& script);
  std::optional<std::string> url(const std::string& label);  // committed URL
  // Whether a load is under way in the window: asked for (navigate, a link, a
  // script) and not yet finished, refused by the navigation guard or failed;
  // an http(s) page that committed has finished once its main resource has
  // come whole and been read back, whatever its images or scripts still take.
  std::optional<bool> loading(const std::string& label);
  // Whether the page the window shows failed: a page of an http(s) address
  // that came without an HTTP status from 200 to 399 (the engine's error
  // page for a load that failed shows at the address it stands for, with no
  // HTTP answer) or with an empty main resource, or any page whose load
  // failed after it committed. Pages of other schemes carry no status.
  std::optional<bool> page_failed(const std::string& label);
  // The HTTP status the page the window shows came with; 0 for a page that
  // came with none (the engine's error page, pages of other schemes).
  std::optional<unsigned> page_status(const std::string& label);
  // When the load under way in the window last moved: asked for, started,
  // redirected, committed, or data received for it (the view's estimated
  // progress changed), so that a load that still receives can be told from
  // one that stalled.
  std::optional<std::chrono::steady_clock::time_point> load_progressed(const std::string& label);
  // While `answer_shown` is set, a load of the window's top document that
  // fails leaves the page it shows as it is: the engine shows no error page
  // for it, and an HTTP answer whose status `answer_shown` refuses is not
  // shown at all (its load fails before it commits). None (the default):
  // every answer shows, and the engine's error page for a failed load.
  bool keep_page_on_failure(const std::string& label, std::function<bool(unsigned status)> answer_shown);
  // Runs script in the page's own world of the top frame; result ignored.
  bool eval(const std::string& label, const std::string& script);
  // Runs `body` as an async function in the page's own world of the top frame
  // and hands its (awaited) result as JSON text to `done` on the main thread;
  // nullopt when the window is missing or the script failed.
  void evaluate(const std::string& label, const std::string& body,
                std::function<void(std::optional<std::string>)> done);
  // Runs `task` once on the main thread when the window's first page has
  // finished loading (or failed), when the window goes, or after `limit`,
  // whichever comes first; at once when there is no such window or its first
  // page is done. For work that a first page must not wait behind.
  void after_first_load(const std::string& label, std::function<void()> task, std::chrono::milliseconds limit);
  // The bytes of the document the window shows, as it received them (main thread callback).
  void document_bytes(const std::string& label, std::function<void(std::optional<std::string>)> done);
  // Opacity 0..1.
  bool set_alpha(const std::string& label, double alpha);
  // Keeps the window above others, on every workspace, out of the taskbar and pager.
  bool make_overlay(const std::string& label);
  // Raises and shows the window without giving it the focus (overlay.cpp).
  bool show_without_focus(const std::string& label);
  // hold true: hides the window and keeps it unmapped (its whole input shape
  // with it) until hold false. Shows and hides asked meanwhile, by the
  // application or a page, only change what it gets back when the hold ends:
  // the visibility it had when first held, as they changed it, without the
  // focus. A show asked meanwhile is then carried out as show_without_focus
  // does; a window only given back what it had keeps its place: an ordinary
  // window its place in the stacking order, one kept above on top of the
  // others, as at every show. Holding a held window or releasing one not
  // held changes nothing.
  bool hold_hidden(const std::string& label, bool hold);
  // Lets pointer input pass through the whole window to what lies below
  // (an empty input shape), or takes it again (overlay.cpp).
  bool set_input_passthrough(const std::string& label, bool through);
  // The window's X11 window id, or nullopt (not realized, not X11).
  std::optional<unsigned long> native_window(const std::string& label);

  // Monitors and pointer, in logical pixels.
  std::vector<Monitor> monitors();
  std::optional<Monitor> primary_monitor();
  // The top-left corner that centres a window of this size on the primary
  // monitor's work area (never left of or above it); none without a primary
  // monitor. Window managers place a window built without a position as they
  // like, so windows that should sit in the middle are built with this one.
  std::optional<Position> centred_on_primary(Size size);
  std::optional<Monitor> current_monitor(const std::string& label);
  std::optional<Position> cursor_position();

  // App events. Native listeners run on the main thread.
  using Listener = std::function<void(const std::string& event, const Json& payload)>;
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);

  // The application menu: entries with accelerators ("<Control>comma") that
  // work while a window labelled `window_label` has the focus; choices go to
  // `on_choice` on the main thread. Linux desktops show no application menu,
  // so only the accelerators are live (app_menu.cpp).
  struct AppMenuEntry {
    std::string id;
    std::string label;
    std::string accelerator;
  };
  void set_app_menu(std::string window_label, std::vector<AppMenuEntry> entries,
                    std::function<void(const std::string& id)> on_choice);

  // Per-user folders named after the identifier (XDG data and config homes).
  std::string data_dir() const;
  std::string config_dir() const;
  const AppConfig& config() const;

  struct Impl;

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelorin::framework
