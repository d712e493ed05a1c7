#include "helpers/remote/ops/screen_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/fd.h"
#include "common/files.h"
#include "common/paths.h"
#include "platform/image/jpeg.h"

namespace pelorin::remote {

using json::Json;

json::Json op_caps() { return Json{{"ok", true}, {"pins", true}, {"pinLevel", 3}}; }

std::optional<std::string> write_output_file(const std::string& file, const std::string& bytes,
                                             const std::filesystem::path& recorder_dir) {
  auto name = paths::name_directly_inside(file, recorder_dir);
  if (!name) return "file outside the recorder folder";
  // Every step names a plain entry of the opened folder, so no link on the
  // way (a folder link at `name` included) leads the write out of it.
  UniqueFd dir(::open(recorder_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return "couldn't write the file";
  std::filesystem::path path(*name);
  auto tmp = files::temporary_path_for(path);
  if (files::publish_atomically_at(dir.get(), path, tmp, bytes, 0600)) return "couldn't write the file";
  return std::nullopt;
}

json::Json op_screenshot(const helpers::Request& request, Screen& screen, const std::filesystem::path& recorder_dir) {
  auto file = request.string("file");
  if (!file) return Json{{"ok", false}, {"error", "no file"}};
  auto displays = screen.displays();
  int count = static_cast<int>(std::min<std::size_t>(displays.size(), 16));
  int shown_count = std::max(count, 1);
  int d = 1;
  if (const Json* v = request.value("display"); v && v->is_number()) {
    d = helpers::clamped_integer<int>(*v).value_or(1);
    if (d < 2) d = 1;
    if (d >= 2 && count < d) return Json{{"ok", false}, {"refused", "no-display"}, {"displays", shown_count}};
  }
  // With no display the first screen's frame, read from the same list, is
  // empty too: origin (0, 0), size 0 x 0.
  Rect bounds = count > 0 ? displays[static_cast<std::size_t>(d - 1)] : Rect{};
  Json result{{"points", {bounds.w, bounds.h}}, {"origin", {bounds.x, bounds.y}}, {"display", d}, {"displays", shown_count}};
  bool ok = false;
  if (auto jpeg = screen.capture_region_jpeg(bounds, kScreenshotQuality)) {
    auto error = write_output_file(*file, *jpeg, recorder_dir);
    if (error) result["error"] = *error;
    ok = !error;
  }
  result["ok"] = ok;
  return result;
}

json::Json op_windows(Platform& platform) {
  Json list = Json::array();
  auto windows = platform.screen.windows().value_or(std::vector<WindowEntry>{});
  auto running = platform.workspace.running();
  std::size_t n = std::min(windows.size(), kMaxWindows);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& w = windows[i];
    if (!w.pid || !w.bounds) continue;
    const App* app = nullptr;
    for (const auto& a : running) {
      if (a.pid == *w.pid) {
        app = &a;
        break;
      }
    }
    std::string name = app && !app->name.empty() ? app->name : w.owner;
    list.push_back(Json{{"id", w.id}, {"pid", *w.pid}, {"bundle", app ? app->bundle : ""}, {"app", name},
                        {"x", w.bounds->x}, {"y", w.bounds->y}, {"w", w.bounds->w}, {"h", w.bounds->h},
                        {"layer", w.layer}});
  }
  return Json{{"ok", true}, {"windows", std::move(list)}};
}

json::Json op_shot(const helpers::Request& request, Screen& screen, const std::filesystem::path& recorder_dir) {
  auto file = request.string("file");
  const Json* window = request.value("window");
  std::optional<std::int64_t> id;
  if (window && window->is_number()) id = helpers::clamped_integer<std::int64_t>(*window);
  if (!file || !id || *id < 1 || *id > 0xffffffffLL) return Json{{"ok", false}, {"error", "bad request"}};
  if (!screen.capture_allowed()) return Json{{"ok", false}, {"refused", "screen"}};
  auto img = screen.capture_window(static_cast<std::uint32_t>(*id));
  if (!img) return Json{{"ok", false}};
  auto size = image::fit_within(img->width, img->height, kShotMaxSide);
  auto jpeg = image::encode_jpeg(size.width == img->width && size.height == img->height ? *img
                                                                                          : image::scale_down(*img, size),
                                 kShotQuality);
  if (!jpeg) return Json{{"ok", false}};
  if (auto error = write_output_file(*file, *jpeg, recorder_dir)) return Json{{"ok", false}, {"error", *error}};
  return Json{{"ok", true}};
}

std::optional<json::Json> display_op(const std::string& op, const helpers::Request& request, Screen& screen,
                                     const std::filesystem::path& recorder_dir) {
  if (op == "caps") return op_caps();
  if (op == "screenshot") return op_screenshot(request, screen, recorder_dir);
  if (op == "shot") return op_shot(request, screen, recorder_dir);
  return std::nullopt;
}

std::filesystem::path recorder_folder() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".loomhall" / "recorder";
}

}  // namespace pelorin::remote
