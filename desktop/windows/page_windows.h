// Extra windows that each show one page of the server: asked for by a later
// launch ("--open-window <url>") or by files the app is asked to open
// (Markdown documents). Opened files are held back while start-up waits,
// forwarded to the new copy after a hand-over, or shown once the server
// answers (with a warning when it never does).
//
// Threads: open_window_from_args, queue_or_open_files and the alert run on the
// main thread; the waiting thread only sleeps, asks the server and posts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

// What one window argument list asks for.
struct PageWindowRequest {
  std::string url;
  bool needs_you = false;  // "--label needs-you": one window of that label, reused
  std::string title;       // "{text} · Pelorin" or "Pelorin"
  std::optional<framework::Position> at;  // top-left corner, from "--at x,y"
  bool focus = true;                      // false with "--no-focus"
};

// The request in `args`, or none when there is no usable "--open-window"
// (missing value, no server, a page of another origin, not an absolute URL).
std::optional<PageWindowRequest> parse_window_args(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& base_url);

// The window's top-left corner for "--at": 120 to the left of and 20 above the
// point, clamped at 0; none unless two finite numbers are given.
std::optional<framework::Position> window_position_for(const std::string& at);

// Opens (or brings forward) the page window `args` ask for; false when they
// ask for none. Main thread.
bool open_window_from_args(framework::App& app, const std::vector<std::string>& args);

// The local Markdown files (.md, .markdown) among file URLs, in order.
std::vector<std::filesystem::path> opened_markdown_paths(const std::vector<std::string>& urls);

// The file URLs a launch's arguments name (file: URLs as given, absolute paths
// and paths relative to `cwd` turned into URLs); switches and their values are
// skipped, as is the program.
std::vector<std::string> file_urls_from_args(const std::vector<std::string>& args, const std::string& cwd);

// Every byte but ASCII letters, digits and - _ . ! ~ * ' ( ) as %XX.
std::string percent_encode(std::string_view text);

using WindowArgs = std::vector<std::string>;
WindowArgs window_args_for_file(const std::string& base_url, const std::filesystem::path& path, bool focus);

// The window argument lists for opened files once the server answered; the
// alert text when it did not.
std::expected<std::vector<WindowArgs>, std::string> files_to_window_args(
    bool answered, bool focus, const std::vector<std::filesystem::path>& paths,
    const std::function<std::optional<std::string>()>& base_url);

// Forwards the files to the new copy, queues them, or starts opening them.
void queue_or_open_files(framework::App& app, bool setup_started, const std::vector<std::filesystem::path>& paths);

// The waiting thread's body: up to `tries` asks of `server_is_up`, `pause` apart;
// true when the server answered.
bool wait_for_server(int tries, const std::function<bool()>& server_is_up, const std::function<void()>& pause);

}  // namespace pelorin::desktop
