#include "helpers/remote/ops/screen_ops.h"

#include <gtest/gtest.h>

#include "platform/image/jpeg.h"
#include "helpers/remote/ops/driver.h"
#include "helpers/remote/ops/fakes.h"

namespace pelorin::remote {
namespace {

using json::Json;
using testing::Rig;

TEST(Screenshot, DisplayChoice) {
  struct Case {
    const char* name;
    Json display;  // null: absent
    std::size_t displays;
    Json want_display;
    bool refused;
  };
  const Case cases[] = {
      {"absent", nullptr, 1, 1, false},     {"zero", 0, 1, 1, false},       {"negative", -3, 1, 1, false},
      {"string", "2", 2, 1, false},        {"second", 2, 2, 2, false},     {"missing second", 2, 1, nullptr, true},
      {"huge", 1e300, 2, nullptr, true},   {"fraction", 2.7, 2, 2, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.screen.display_list = {Rect{0, 0, 64, 48}, Rect{64, 0, 32, 16}};
    rig.screen.display_list.resize(c.displays);
    Json req{{"op", "screenshot"}, {"file", rig.path("s.jpg")}};
    if (!c.display.is_null()) req["display"] = c.display;
    auto result = dispatch(req, rig.platform);
    if (c.refused) {
      EXPECT_EQ(result, (Json{{"ok", false}, {"refused", "no-display"}, {"displays", c.displays}})) << c.name;
      EXPECT_TRUE(rig.screen.captured.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(result["ok"], true) << c.name;
    EXPECT_EQ(result["display"], c.want_display) << c.name;
    EXPECT_EQ(result["displays"], c.displays) << c.name;
    const Rect& r = rig.screen.display_list[result["display"].get<std::size_t>() - 1];
    EXPECT_EQ(result["points"], (Json{r.w, r.h})) << c.name;
    EXPECT_EQ(result["origin"], (Json{r.x, r.y})) << c.name;
    auto size = image::decode_jpeg(rig.read("s.jpg"));
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(size->width, static_cast<int>(r.w)) << c.name;
  }
}

TEST(Screenshot, NoDisplaysUsesTheFirstScreenSizeAtTheOrigin) {
  Rig rig;
  rig.screen.display_list.clear();
  auto result = dispatch(Json{{"op", "screenshot"}, {"file", rig.path("s.jpg")}}, rig.platform);
  EXPECT_EQ(result["origin"], (Json{0.0, 0.0}));
  EXPECT_EQ(result["displays"], 1);
  EXPECT_EQ(result["display"], 1);
}

TEST(Screenshot, FileMustBeGivenAndInsideTheRecorderFolder) {
  Rig rig;
  EXPECT_EQ(dispatch(Json{{"op", "screenshot"}}, rig.platform), (Json{{"ok", false}, {"error", "no file"}}));
  // A folder linked from the recorder folder: names that end in it ("/", "/.")
  // name the folder, not a file in the recorder folder, and nothing in the
  // linked folder is touched (not even a file under the temporary name).
  auto outside = rig.dir.parent_path() / ("outside_" + std::to_string(::getpid()));
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, rig.dir / "linked");
  const std::string temporary = "." + std::to_string(::getpid()) + ".tmp";
  std::ofstream(outside / temporary) << "keep";
  for (std::string file : {std::string("/tmp/elsewhere.jpg"), rig.path("../x.jpg"), std::string("relative.jpg"),
                           rig.path("sub/x.jpg"), rig.path("linked/"), rig.path("linked/."), rig.path("linked/.."),
                           rig.path(""), rig.path(".")}) {
    auto result = dispatch(Json{{"op", "screenshot"}, {"file", file}}, rig.platform);
    EXPECT_EQ(result["ok"], false) << file;
    EXPECT_EQ(result["error"], "file outside the recorder folder") << file;
  }
  EXPECT_EQ(files::read_all(outside / temporary).value_or("<gone>"), "keep");
  std::filesystem::remove_all(outside);
  // A link planted at the output path is replaced, never written through.
  auto victim = rig.dir.parent_path() / ("victim_" + std::to_string(::getpid()));
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, rig.dir / "s.jpg");
  EXPECT_EQ(dispatch(Json{{"op", "screenshot"}, {"file", rig.path("s.jpg")}}, rig.platform)["ok"], true);
  EXPECT_EQ(*files::read_all(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(rig.dir / "s.jpg"));
  std::filesystem::remove(victim);
}

TEST(Windows, EntriesFirst400CompleteOnesOnly) {
  Rig rig;
  rig.workspace.apps = {App{10, "org.example.Editor", "editor", true, "", "", false}};
  std::vector<WindowEntry> list;
  for (std::uint32_t i = 0; i < 450; ++i) {
    WindowEntry w;
    w.id = 100 + i;
    w.bounds = Rect{1, 2, 3, 4};
    w.pid = i % 2 ? 10 : 20;
    w.owner = "Xterm";
    if (i == 5) w.pid.reset();
    if (i == 6) w.bounds.reset();
    list.push_back(w);
  }
  rig.screen.window_list = list;
  auto result = op_windows(rig.platform);
  ASSERT_EQ(result["windows"].size(), 398u);
  EXPECT_EQ(result["windows"][0], (Json{{"id", 100}, {"pid", 20}, {"bundle", ""}, {"app", "Xterm"}, {"x", 1.0},
                                        {"y", 2.0}, {"w", 3.0}, {"h", 4.0}, {"layer", 0}}));
  EXPECT_EQ(result["windows"][1]["bundle"], "org.example.Editor");
  EXPECT_EQ(result["windows"][1]["app"], "editor");
  rig.screen.window_list.reset();
  EXPECT_EQ(op_windows(rig.platform), (Json{{"ok", true}, {"windows", Json::array()}}));
}

TEST(Shot, RequestPermissionAndScaling) {
  Rig rig;
  for (Json window : {Json(), Json(0), Json("3"), Json(-1)}) {
    Json req{{"op", "shot"}, {"file", rig.path("w.jpg")}};
    if (!window.is_null()) req["window"] = window;
    EXPECT_EQ(dispatch(req, rig.platform), (Json{{"ok", false}, {"error", "bad request"}})) << window.dump();
  }
  EXPECT_EQ(dispatch(Json{{"op", "shot"}, {"window", 3}}, rig.platform), (Json{{"ok", false}, {"error", "bad request"}}));

  EXPECT_EQ(dispatch(Json{{"op", "shot"}, {"file", rig.path("w.jpg")}, {"window", 3}}, rig.platform), (Json{{"ok", false}}));
  rig.screen.window_image = image::Image::blank(1120, 700);
  EXPECT_EQ(dispatch(Json{{"op", "shot"}, {"file", rig.path("w.jpg")}, {"window", 3.0}}, rig.platform), (Json{{"ok", true}}));
  auto size = image::decode_jpeg(rig.read("w.jpg"));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 560);
  EXPECT_EQ(size->height, 350);
  EXPECT_EQ(rig.screen.captured_windows.back(), 3u);

  rig.screen.allowed = false;
  EXPECT_EQ(dispatch(Json{{"op", "shot"}, {"file", rig.path("w.jpg")}, {"window", 3}}, rig.platform),
            (Json{{"ok", false}, {"refused", "screen"}}));
}

}  // namespace
}  // namespace pelorin::remote
