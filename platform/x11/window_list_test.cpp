#include "platform/x11/window_list.h"

#include <gtest/gtest.h>

namespace pelorin::x11 {
namespace {

TEST(WindowList, OneEntryPerClientWindow) {
  const Frame client{100, 50, 300, 200};
  struct Case {
    const char* name;
    WindowFacts facts;
    std::optional<ClientWindow> want;
  };
  auto entry = [&](WindowKind kind, std::optional<pid_t> pid = 7) {
    ClientWindow w;
    w.id = 1;
    w.pid = pid;
    w.bounds = client;
    w.content = client;
    w.kind = kind;
    return w;
  };
  auto with = [](ClientWindow w, auto change) {
    change(w);
    return w;
  };
  const Case cases[] = {
      {"no type: an ordinary window", {.id = 1, .client = client, .wm_pid = 7}, entry(WindowKind::normal)},
      {"dialog",
       {.id = 1, .type = "_NET_WM_WINDOW_TYPE_DIALOG", .client = client, .wm_pid = 7},
       entry(WindowKind::normal)},
      {"kept above",
       {.id = 1, .states = {"_NET_WM_STATE_ABOVE"}, .client = client, .wm_pid = 7},
       entry(WindowKind::above)},
      {"a menu floats",
       {.id = 1, .type = "_NET_WM_WINDOW_TYPE_POPUP_MENU", .client = client, .wm_pid = 7},
       entry(WindowKind::floating)},
      {"a notification floats",
       {.id = 1, .type = "_NET_WM_WINDOW_TYPE_NOTIFICATION", .client = client, .wm_pid = 7},
       entry(WindowKind::floating)},
      {"a dock is a panel, kept above or not",
       {.id = 1, .type = "_NET_WM_WINDOW_TYPE_DOCK", .states = {"_NET_WM_STATE_ABOVE"}, .client = client, .wm_pid = 7},
       entry(WindowKind::panel)},
      {"a desktop background is left out",
       {.id = 1, .type = "_NET_WM_WINDOW_TYPE_DESKTOP", .client = client},
       std::nullopt},
      {"the frame is counted in the bounds, not in the client area",
       {.id = 1, .client = client, .frame_extents = {1, 2, 20, 3}, .wm_pid = 7},
       with(entry(WindowKind::normal),
            [](ClientWindow& w) {
              w.bounds = Frame{99, 30, 303, 223};
            })},
      {"frame extents that are not four values count as none",
       {.id = 1, .client = client, .frame_extents = {1, 2}, .wm_pid = 7},
       entry(WindowKind::normal)},
      {"without _NET_WM_PID the X server's client id gives the process",
       {.id = 1, .client = client, .client_pid = 9},
       entry(WindowKind::normal, 9)},
      {"_NET_WM_PID before the X server's answer",
       {.id = 1, .client = client, .wm_pid = 7, .client_pid = 9},
       entry(WindowKind::normal, 7)},
      {"process unknown", {.id = 1, .client = client}, entry(WindowKind::normal, std::nullopt)},
      {"minimized: no bounds",
       {.id = 1, .states = {"_NET_WM_STATE_HIDDEN"}, .wm_pid = 7},
       with(entry(WindowKind::normal),
            [](ClientWindow& w) {
              w.bounds = w.content = std::nullopt;
              w.minimized = true;
            })},
      {"kept below: an ordinary window the window manager stacks under the others",
       {.id = 1, .states = {"_NET_WM_STATE_BELOW"}, .client = client, .wm_pid = 7},
       with(entry(WindowKind::normal), [](ClientWindow& w) { w.kept_below = true; })},
      {"opacity, class and title",
       {.id = 1, .client = client, .opacity = {0x7fffffff}, .wm_pid = 7, .window_class = "Xmessage", .title = "hi"},
       with(entry(WindowKind::normal),
            [](ClientWindow& w) {
              w.alpha = 0x7fffffff / 4294967295.0;
              w.window_class = "Xmessage";
              w.title = "hi";
            })},
  };
  for (const auto& c : cases) EXPECT_EQ(client_window(c.facts), c.want) << c.name;
}

}  // namespace
}  // namespace pelorin::x11
