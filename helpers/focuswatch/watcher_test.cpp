#include "helpers/focuswatch/watcher.h"

#include <gtest/gtest.h>

#include "helpers/common/manual_queue.h"
#include "helpers/focuswatch/fake_desktop.h"

namespace pelorin::focuswatch {
namespace {

using json::Json;
using testing::FakeDesktop;

TEST(OwnerAt, PassesOverUnrelatedOverlaysAndWindowsOfNoOwner) {
  const Rect everywhere{0, 0, 1000, 1000};
  const Rect elsewhere{500, 500, 10, 10};
  auto bundles = [](std::int32_t pid) -> std::optional<std::string> {
    switch (pid) {
      case 1: return "org.example.Editor";
      case 2: return "app.pelorin.desktop";
      case 3: return "org.example.Overlay";
      case 4: return "com.apple.dock";
      default: return std::nullopt;
    }
  };
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    std::optional<ClickOwner> want;
  };
  const WindowInfo editor{everywhere, std::nullopt, 1, kNormalLayer};
  const Case cases[] = {
      {"an ordinary window", {editor}, ClickOwner{1, "org.example.Editor"}},
      {"a window that does not contain the point", {{elsewhere, std::nullopt, 2, kNormalLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"an unrelated overlay is passed over", {{everywhere, std::nullopt, 3, kOverlayLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"our own overlay counts", {{everywhere, std::nullopt, 2, kOverlayLayer}, editor},
       ClickOwner{2, "app.pelorin.desktop"}},
      {"the dock's overlay counts", {{everywhere, std::nullopt, 4, kOverlayLayer}, editor},
       ClickOwner{4, "com.apple.dock"}},
      {"an overlay of no identifier is passed over", {{everywhere, std::nullopt, 9, kOverlayLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"a status-bar window of no identifier counts", {{everywhere, std::nullopt, 9, kStatusBarLayer}, editor},
       ClickOwner{9, std::nullopt}},
      {"a transparent window is passed over", {{everywhere, 0.0, 3, kNormalLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"a faint window counts", {{everywhere, 0.01, 3, kNormalLayer}, editor}, ClickOwner{3, "org.example.Overlay"}},
      {"a window of unknown owner is passed over", {{everywhere, std::nullopt, std::nullopt, kNormalLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"a window without geometry is passed over", {{std::nullopt, std::nullopt, 3, kNormalLayer}, editor},
       ClickOwner{1, "org.example.Editor"}},
      {"nothing qualifies", {{everywhere, std::nullopt, 3, kOverlayLayer}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_at(c.windows, Point{10, 10}, bundles), c.want) << c.name;
}

struct Rig {
  double now = 0;
  double wall = 1'700'000'000.0;
  pid_t parent = 77;
  helpers::ManualQueue queue{now};
  FakeDesktop desktop;
  std::vector<Json> lines;
  std::unique_ptr<Watcher> watcher;

  Rig() {
    desktop.add(10, "org.example.Editor", "/usr/bin/editor");
    desktop.add(20, std::nullopt, "/usr/bin/tool");
    desktop.add(30, "com.apple.dock");
    desktop.idle_times = {1.5, 2.5, 3.5};
  }
  void start() {
    WatcherHost host{[this](const Json& j) { lines.push_back(j); }, [this] { return wall; },
                     [this] { return parent; },
                     [](std::int32_t pid) -> std::optional<ProcInfo> {
                       if (pid == 10) return ProcInfo{5, 1'699'999'000'000.5};
                       if (pid == 5) return ProcInfo{1, 0};
                       return std::nullopt;
                     }};
    watcher = std::make_unique<Watcher>(desktop, queue, std::move(host));
    watcher->start();
  }
  void click_on(std::optional<std::int32_t> pid) {
    desktop.pointer_at = Point{5, 5};
    desktop.window_list = {{Rect{0, 0, 100, 100}, std::nullopt, pid, kNormalLayer}};
    watcher->clicked();
  }
};

TEST(Watcher, ReadyLineDescribesTheFrontApplicationOrNone) {
  Rig none;
  none.start();
  ASSERT_EQ(none.lines.size(), 1u);
  EXPECT_EQ(json::dump(none.lines[0]), R"({"front":{},"t":"ready"})");

  Rig some;
  some.desktop.front = 20;
  some.start();
  EXPECT_EQ(json::dump(some.lines[0]),
            R"({"front":{"bundle":null,"name":"app20","path":"/usr/bin/tool","pid":20},"t":"ready"})");
}

TEST(Watcher, ActivationEventCarriesIdleTimesProcessesAndThePreviousApplication) {
  Rig rig;
  rig.desktop.front = 20;
  rig.start();
  rig.watcher->activated(10);
  rig.wall += 2;
  rig.watcher->activated(20);
  ASSERT_EQ(rig.lines.size(), 3u);
  EXPECT_EQ(json::dump(rig.lines[1]),
            R"({"at":1700000000000.0,"bundle":"org.example.Editor","chain":[5],"flagsAgo":3.5,"keyAgo":2.5,)"
            R"("mouseAgo":1.5,"name":"app10","path":"/usr/bin/editor","pid":10,)"
            R"("prev":{"bundle":null,"name":"app20","path":"/usr/bin/tool","pid":20},"started":1699999000000.5,"t":"act"})");
  EXPECT_EQ(rig.lines[2]["prev"]["pid"], 10);
  EXPECT_EQ(rig.lines[2]["started"], nullptr);
  EXPECT_EQ(rig.lines[2]["chain"], Json::array());
  EXPECT_FALSE(rig.lines[2].contains("clickAgo"));

  // An application that is not running (gone already) prints nothing.
  rig.watcher->activated(99);
  rig.watcher->activated(0);
  EXPECT_EQ(rig.lines.size(), 3u);
}

TEST(Watcher, AnOrdinaryClickIsReportedUntilTheNextOneADockClickOnce) {
  Rig rig;
  rig.start();
  rig.click_on(10);
  rig.wall += 1;
  rig.watcher->activated(20);
  rig.wall += 2;
  rig.watcher->activated(10);
  ASSERT_EQ(rig.lines.size(), 3u);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(rig.lines[i]["clickPid"], 10);
    EXPECT_EQ(rig.lines[i]["clickBundle"], "org.example.Editor");
  }
  EXPECT_EQ(rig.lines[1]["clickAgo"], 1.0);
  EXPECT_EQ(rig.lines[2]["clickAgo"], 3.0);

  rig.click_on(30);  // the dock
  rig.watcher->activated(20);
  rig.watcher->activated(10);
  EXPECT_EQ(rig.lines[3]["clickBundle"], "com.apple.dock");
  EXPECT_FALSE(rig.lines[4].contains("clickPid"));

  // A click whose owner is not known forgets the last one; so does one where the pointer can't be read.
  rig.click_on(10);
  rig.click_on(std::nullopt);
  rig.watcher->activated(20);
  EXPECT_FALSE(rig.lines[5].contains("clickPid"));
  rig.click_on(10);
  rig.desktop.pointer_at.reset();
  rig.watcher->clicked();
  rig.watcher->activated(10);
  EXPECT_FALSE(rig.lines[6].contains("clickPid"));

  // A click recorded from a clock that went back is never reported as in the future.
  rig.click_on(20);
  rig.wall -= 10;
  rig.watcher->activated(10);
  EXPECT_EQ(rig.lines[7]["clickAgo"], 0.0);
  EXPECT_EQ(rig.lines[7]["clickBundle"], nullptr);
}

TEST(Watcher, RestoreRequestsFromInputGetTheirReplies) {
  Rig rig;
  rig.desktop.front = 20;
  rig.start();
  rig.watcher->input("{\"restore\":10,\"intr");
  rig.watcher->input("uder\":30}\n{\"restore\":\"10\"}\nnot json\n{\"restore\":10,\"intruder\":20}\n");
  ASSERT_EQ(rig.lines.size(), 2u);  // the first is moot at once; the second waits for its check
  EXPECT_EQ(json::dump(rig.lines[1]), R"({"how":"moot","ok":false,"pid":10,"t":"restored"})");
  for (int i = 0; i < 40; ++i) {
    rig.now += 0.05;
    rig.queue.run_due();
  }
  ASSERT_EQ(rig.lines.size(), 3u);
  EXPECT_EQ(json::dump(rig.lines[2]), R"({"how":"hidden","ok":false,"pid":10,"t":"restored"})");
}

TEST(Watcher, NoticesAChangedParent) {
  Rig rig;
  rig.start();
  EXPECT_TRUE(rig.watcher->parent_unchanged());
  rig.parent = 1;
  EXPECT_FALSE(rig.watcher->parent_unchanged());
}

}  // namespace
}  // namespace pelorin::focuswatch
