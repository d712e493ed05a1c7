// Internal state of App, shared by the framework's sources. Main thread only,
// except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <set>
#include <string>

#include "desktop/framework/app.h"
#include "desktop/framework/main_thread.h"
#include "desktop/framework/restack_watch.h"
#include "desktop/framework/stacking_place.h"
#include "desktop/framework/visibility_hold.h"
#include "desktop/framework/window_state.h"

namespace pelorin::framework {

struct WindowEntry {
  App::Impl* impl = nullptr;
  std::string label;
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::optional<std::string> process_key;  // shared_process_key of the first page
  std::string committed_url;
  bool page_failed = false;  // App::page_failed
  unsigned status = 0;       // App::page_status
  std::chrono::steady_clock::time_point progressed;  // App::load_progressed
  std::function<bool(unsigned)> answer_shown;        // App::keep_page_on_failure; none: every answer
  // The committed page's main resource is read back once it has come whole,
  // to tell an empty one (App::page_failed): the resource watched until then
  // and its handlers, the read, and whether it has answered. The load counts
  // as under way until it has (App::loading), however long the page's own
  // images or scripts take after it.
  WebKitWebResource* main_resource = nullptr;
  gulong main_resource_finished = 0;
  gulong main_resource_failed = 0;
  GCancellable* body_read = nullptr;
  bool body_checked = false;
  ~WindowEntry() { stop_body_read(); }
  void stop_body_read() {
    if (main_resource) {
      g_signal_handler_disconnect(main_resource, main_resource_finished);
      g_signal_handler_disconnect(main_resource, main_resource_failed);
      g_clear_object(&main_resource);
    }
    if (!body_read) return;
    g_cancellable_cancel(body_read);
    g_clear_object(&body_read);
  }
  // Events the current page listens to (registered through the bridge), with their ids.
  std::map<std::string, std::set<std::uint64_t>> page_listens;
  // Until the first page has finished loading: what waits for it (after_first_load).
  bool first_load_done = false;
  std::vector<std::function<void()>> after_first_load;
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
  bool overlay = false;  // made an overlay: kept above and on every workspace at each show
  VisibilityHold hold;   // App::hold_hidden
  Stacking held_stacking;  // the stacking order when it was held shown (an ordinary window),
                           // as it would be had it stayed mapped (restack_watch, while held)
  std::unique_ptr<RestackWatch> restack_watch;
  std::optional<std::uint32_t> held_workspace;  // its workspace then
  std::optional<Stacking> place_on_map;  // to be put back there once mapped again
};

// Shows the window (mapping it when hidden); an overlay gets its sticky and
// keep-above states again first, since a hide may have lost them. A held
// window is only noted to be shown when its hold ends: false then.
bool show_entry(WindowEntry& entry);

// Adds the bridge's two scripts and the window's own start script, in that
// order, to a window's content manager: when it is built and when its start
// script changes.
void add_page_scripts(WebKitUserContentManager* content, const std::string& init_script);

struct App::Impl {
  App* app = nullptr;
  AppConfig config;
  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool running = false;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows;
  // The labels of `windows`, kept beside it on the main thread, so that other
  // threads (the pollers ask every second) learn whether a window exists
  // without waking the main thread and waiting for it.
  std::mutex labels_mutex;
  std::set<std::string> labels;
  void set_label_live(const std::string& label, bool live);
  std::string state_file;
  std::map<std::string, SavedWindowState> saved_states;

  std::mutex listeners_mutex;  // native listeners may be added from any thread
  struct NativeListener {
    std::string event;
    Listener listener;
  };
  std::map<std::uint64_t, NativeListener> listeners;

  // The application menu (app_menu.cpp); main thread.
  std::string app_menu_window;
  std::vector<App::AppMenuEntry> app_menu;
  std::function<void(const std::string&)> on_app_menu;
  bool handle_app_menu_key(GdkEventKey* event);
  std::atomic<std::uint64_t> next_listener_id{1};

  WindowEntry* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // window_build.cpp
  bool build_window(const WindowOptions& options);
  // The view of a window whose page is of origin `key`, whose web process a
  // new window of that origin joins; none when there is no such window.
  WebKitWebView* view_sharing_process(const std::optional<std::string>& key);
  void remember_state(WindowEntry& entry);
  void save_states();
  void on_destroyed(GtkWindow* window);

  // commands.cpp: one bridge call, already parsed; `answer` takes its reply
  // on the main thread, exactly once. The framework's own commands are
  // answered before this returns; an application command is answered later
  // (run_app_command).
  using Answer = std::function<void(CommandReply)>;
  void handle_call(WindowEntry& entry, std::string_view command, const Json& args, Answer answer);
  CommandReply run_builtin(WindowEntry& entry, std::string_view command, const Json& args);
  void run_app_command(CallSite site, std::string command, Json args, Answer answer);
  // Native listeners get every event; pages only those addressed to them (`only_label`, or all).
  void deliver(const std::string& event, const Json& payload, const std::string* only_label);

  // app.cpp
  void request_exit(std::optional<int> code);
  void raise_files_opened(std::vector<std::string> urls);
};

// Runs `op` on the window labelled `label` on the main thread and waits for it
// (inline on the main thread): the window operations of App are made of it.
// False when there is no such window or the task could not run.
template <typename F>
bool with_window(App::Impl* impl, const std::string& label, F op) {
  return call_on_main([impl, label, op]() mutable {
           WindowEntry* entry = impl->find(label);
           if (!entry) return false;
           op(*entry);
           return true;
         })
      .value_or(false);
}

}  // namespace pelorin::framework
