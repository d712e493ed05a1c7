/*
 * Turns launch arguments and opened file URLs into windows that show pages of the local server. A
 * later launch's "--open-window" arguments pass through parse_window_args, which checks the origin
 * and URL and reads label, title, "--at" corner and focus. open_window_from_args then reuses the
 * single needs-you window or creates a numbered pop window. Opened Markdown files go to
 * queue_or_open_files: the hand-over state forwards, queues or opens them. Opening waits on a
 * detached thread for the server, then posts main_task_open_files to the main thread, which routes
 * the files again and turns each one into an argument list for open_window_from_args.
 */
#include "desktop/windows/page_windows.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <thread>

#include "common/text.h"
#include "common/utf8.h"
#include "desktop/windows/alert.h"
#include "desktop/windows/activation.h"
#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/placement/handover.h"
#include "desktop/server/page_access.h"
#include "desktop/server/portfinder.h"
#include "desktop/shell_flags.h"
#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNeedsYou = "needs-you";
// Gives each pop window a fresh label: pop-0, pop-1, and so on.
std::atomic<std::uint64_t> pop_window_counter{0};

// The element after the first occurrence of `flag`, when there is one.
std::optional<std::string> switch_value(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

std::optional<double> finite_number(std::string_view text) {
  text = pelorin::text::trim(text);
  // from_chars does not accept a leading '+', so it is dropped first; "+500" then parses as 500.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be one finite number: "500px", "inf", "NaN" and the overflowing
  // "1e999" all give none.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Clamps, then rounds half away from zero: point 500.6 with offset 120 gives 380.6, which becomes
// 381.
int corner(double point, double offset) {
  // Positions beyond any screen are held at a million so the conversion stays defined.
  return static_cast<int>(std::lround(std::clamp(point - offset, 0.0, 1e6)));
}

bool valid_utf8(const std::string& s) { return utf8::is_valid(s); }

std::string lossy(const std::string& s) { return utf8::decode_lossy(s); }

bool is_markdown(const fs::path& path) {
  std::string ext = path.extension().string();
  // Needs a dot and at least one more character; the dot is erased so only "md" or "markdown", in
  // any case, match.
  if (ext.size() < 2 || !valid_utf8(ext)) return false;
  ext.erase(0, 1);
  return g_ascii_strcasecmp(ext.c_str(), "md") == 0 || g_ascii_strcasecmp(ext.c_str(), "markdown") == 0;
}

void main_task_open_files(framework::App& app, const std::vector<fs::path>& paths, bool answered);

}  // namespace

std::optional<framework::Position> window_position_for(const std::string& at) {
  std::vector<double> numbers;
  std::string_view rest = at;
  // A field that is not a finite number is skipped, not rejected, so "a,500,300" still yields 500
  // and 300; fields after the second number are ignored.
  for (;;) {
    auto comma = rest.find(',');
    if (auto n = finite_number(rest.substr(0, comma))) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (numbers.size() < 2) return std::nullopt;
  // The corner is 120 to the left of and 20 above the point: "500,300" gives (380, 280).
  return framework::Position{corner(numbers[0], 120), corner(numbers[1], 20)};
}

std::optional<PageWindowRequest> parse_window_args(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& base_url) {
  auto url = switch_value(args, "--open-window");
  if (!url || !base_url) return std::nullopt;
  const std::string& base = *base_url;
  // The URL must continue the base with '/', so the base alone, or the base followed by more port
  // digits, is refused.
  if (url->size() <= base.size() || !url->starts_with(base) || (*url)[base.size()] != '/') return std::nullopt;
  if (!is_absolute_server_url(*url)) return std::nullopt;
  PageWindowRequest request;
  request.url = *url;
  // Exact, case-sensitive match of the first "--label" value; "Needs-You" gets an ordinary pop
  // window.
  request.needs_you = switch_value(args, "--label") == kNeedsYou;
  auto title = switch_value(args, "--title");
  request.title = title ? *title + " · Pelorin" : "Pelorin";
  if (auto at = switch_value(args, "--at")) request.at = window_position_for(*at);
  request.focus = !has_switch(args, "--no-focus");
  return request;
}

bool open_window_from_args(framework::App& app, const std::vector<std::string>& args) {
  // Looked up afresh: a "no server" kept from just before the server came up
  // must not turn a page-window request into a plain second launch.
  auto request = parse_window_args(args, server_base_url(std::chrono::milliseconds::zero()));
  if (!request) return false;
  std::string label;
  if (request->needs_you) {
    // At most one needs-you window exists; a repeated request brings it forward instead of opening
    // another.
    if (app.has_window(kNeedsYou)) {
      if (request->focus) {
        app.show(kNeedsYou);
        app.unminimize(kNeedsYou);
        app.focus(kNeedsYou);
      } else if (app.is_minimized(kNeedsYou) != std::optional<bool>(true)) {
        if (auto visible = app.is_visible(kNeedsYou); visible && !*visible) app.show(kNeedsYou);
      }
      return true;
    }
    label = kNeedsYou;
  } else {
    label = "pop-" + std::to_string(pop_window_counter.fetch_add(1));
  }
  framework::WindowOptions options;
  options.label = label;
  options.url = request->url;
  options.title = request->title;
  options.width = 980;
  options.height = 720;
  options.min_width = 420;
  options.min_height = 300;
  // Without "--at" the window sits in the middle of the screen.
  if (auto at = request->at ? request->at : app.centred_on_primary({options.width, options.height})) {
    // An "--at" corner wins over centring; when there is neither, x and y stay unset.
    options.x = at->x;
    options.y = at->y;
  }
  options.focused = request->focus;
  options.init_script = page_init_script();
  options.navigation_guard = is_allowed_navigation;
  // Focus is asked for again only when the window was created and the request wants focus; either
  // way the arguments counted as a window request.
  if (create_followed_window(app, options) && request->focus) app.focus(label);
  return true;
}

std::vector<fs::path> opened_markdown_paths(const std::vector<std::string>& urls) {
  std::vector<fs::path> paths;
  for (const auto& url : urls) {
    // Only file: URLs, matched case-insensitively; g_filename_from_uri then rejects forms such as
    // "file:relative.md".
    if (g_ascii_strncasecmp(url.c_str(), "file:", 5) != 0) continue;
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(url.c_str(), &host, nullptr);
    // Local means no host or "localhost"; a file on another host is dropped.
    bool local = file && (!host || std::string_view(host) == "localhost");
    if (local && is_markdown(file)) paths.emplace_back(file);
    // Both strings are freed on every path; g_free ignores null.
    g_free(host);
    g_free(file);
  }
  return paths;
}

std::vector<std::string> file_urls_from_args(const std::vector<std::string>& args, const std::string& cwd) {
  static const std::vector<std::string> kWithValue = {"--open-window", "--label", "--title", "--at"};
  std::vector<std::string> urls;
  // Starts at 1 to skip the program; a switch listed in kWithValue also consumes the next element,
  // so "--title /skipped.md" names no file.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(kWithValue.begin(), kWithValue.end(), arg) != kWithValue.end()) {
      ++i;
      continue;
    }
    if (arg.empty() || arg.starts_with("--")) continue;
    if (g_ascii_strncasecmp(arg.c_str(), "file:", 5) == 0) {
      urls.push_back(arg);
      continue;
    }
    if (arg.find("://") != std::string::npos) continue;  // a URL of another kind
    fs::path path = fs::path(cwd) / arg;                  // an absolute argument stays as it is
    // Reached as relative only when both cwd and the argument are relative; such paths are
    // dropped.
    if (!path.is_absolute()) continue;
    if (gchar* uri = g_filename_to_uri(path.lexically_normal().c_str(), nullptr, nullptr)) {
      urls.emplace_back(uri);
      g_free(uri);
    }
  }
  return urls;
}

std::string percent_encode(std::string_view bytes) { return text::percent_encode(bytes, "-_.!~*'()"); }

WindowArgs window_args_for_file(const std::string& base_url, const fs::path& path, bool focus) {
  // The page learns the file from the pop parameter, "md:" plus the path, percent-encoded so ':'
  // and '/' stay inside the value; the title is the bare file name.
  WindowArgs args = {"--open-window", base_url + "/?app=1&pop=" + percent_encode("md:" + path.string()), "--title",
                     path.filename().string()};
  if (!focus) args.push_back("--no-focus");
  return args;
}

std::expected<std::vector<WindowArgs>, std::string> files_to_window_args(
    bool answered, bool focus, const std::vector<fs::path>& paths,
    const std::function<std::optional<std::string>()>& base_url) {
  // With no server answer, one alert names every file; names are decoded lossily so bytes that are
  // not UTF-8 still show.
  if (!answered) {
    std::string names;
    for (const auto& path : paths) {
      if (!names.empty()) names += ", ";
      names += lossy(path.has_filename() ? path.filename().string() : path.string());
    }
    return std::unexpected("Pelorin couldn’t open " + names +
                           " because it is still starting (or its server isn’t running). Wait a moment, then open "
                           "the file again.");
  }
  std::vector<WindowArgs> out;
  for (const auto& path : paths) {
    // Files whose path or name is not valid UTF-8 are skipped without an alert, as is each file
    // for which the base URL lookup, done per file, yields none.
    if (!valid_utf8(path.string()) || !path.has_filename() || !valid_utf8(path.filename().string())) continue;
    auto base = base_url();
    if (!base) continue;
    out.push_back(window_args_for_file(*base, path, focus));
  }
  return out;
}

bool wait_for_server(int tries, const std::function<bool()>& server_is_up, const std::function<void()>& pause) {
  for (int i = 0; i < tries; ++i) {
    if (server_is_up()) return true;
    pause();
  }
  return false;
}

namespace {

// After the wait the situation may have changed (placement pending, a hand-over).
void main_task_open_files(framework::App& app, const std::vector<fs::path>& paths, bool answered) {
  // setup_started is passed as true here because the files reached this point only after being
  // routed to open.
  auto decision = handover_state().route(paths, true, shell_flags().placement_pending.load());
  if (decision.route == HandoverState::Route::forward) {
    relaunch_copy(decision.copy, paths);
    return;
  }
  if (decision.route == HandoverState::Route::queue) return;
  // Windows for opened files take focus only while the app is active.
  auto lists = files_to_window_args(answered, app_is_active(app), paths, [] { return server_base_url(); });
  if (!lists) {
    show_alert("Couldn’t open the file", lists.error());
    return;
  }
  for (const auto& args : *lists) open_window_from_args(app, args);
}

}  // namespace

void queue_or_open_files(framework::App& app, bool setup_started, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  auto decision = handover_state().route(paths, setup_started, shell_flags().placement_pending.load());
  switch (decision.route) {
    case HandoverState::Route::forward:
      relaunch_copy(decision.copy, paths);
      break;
    case HandoverState::Route::queue:
      break;
    case HandoverState::Route::open:
      // The wait runs off the main thread: up to 120 asks 250 ms apart, about 30 seconds in all;
      // paths is copied into the closure, while app is captured by reference.
      spawn_detached_or_die("", [&app, paths] {
        bool answered = wait_for_server(
            120, [] { return server_is_up(); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
        // Window and alert work is handed back to the main thread, along with whether the server
        // answered.
        framework::run_on_main([&app, paths, answered] { main_task_open_files(app, paths, answered); });
      });
      break;
  }
}

}  // namespace pelorin::desktop
