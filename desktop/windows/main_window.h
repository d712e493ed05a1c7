// Window `main`: the server's application page when the server answers, the
// embedded start page until then, swapped for the server page by a loader
// thread as soon as the server comes up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kServerErrorScript =
    "document.getElementById('err').textContent='The server did not start, or is not this user\\u2019s own "
    "Pelorin. See ~/.loomhall/server.log, or run bin/loomhall in Terminal.'";

// The options window `main` is built with, on `url`.
framework::WindowOptions main_window_options(const std::string& url, bool focused, bool visible,
                                             std::string init_script);

void build_main(framework::App& app, bool focused, bool visible);
// True while window `main` shows the start page and its loader waits for the server.
bool main_loader_active();
void show_main_window(framework::App& app);
void ensure_main_window(framework::App& app);

// What the loader needs from the world; the real one uses the server lookup,
// the framework and the clock, tests script it.
class MainLoaderHost {
 public:
  virtual ~MainLoaderHost() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual bool main_exists() = 0;
  // "http://127.0.0.1:{port}/?app=1" when the server answers, else none;
  // `prompt` asks for a lookup that does not wait out the lookup cache.
  virtual std::optional<std::string> server_app_url(bool prompt) = 0;
  virtual std::optional<bool> main_visible() = 0;
  virtual void show_error_line() = 0;
  virtual void post_destroy_main() = 0;
  // Posts the rebuild: build main when missing, then clear keep_alive.
  virtual void post_ensure_main(bool focused, bool visible) = 0;
};

// The loader's body: polls every 400 ms until the server answers (then swaps
// and returns) or window `main` is gone.
void run_main_loader(MainLoaderHost& host, bool focused);

}  // namespace pelorin::desktop
