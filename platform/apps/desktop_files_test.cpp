#include "platform/apps/desktop_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/apps/app_identity.h"
#include "testing/temp_dir.h"

namespace pelorin::apps {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::string entry(const std::string& name, const std::string& extra = "",
                  const std::string& exec = "/usr/bin/true %U") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Compared as lines, so that a difference reads without 100000-character names.
std::vector<std::string> lines(const std::vector<InstalledApp>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) {
    out.push_back(a.id + " | " + a.name.substr(0, 20) + " (" + std::to_string(a.name.size()) + " bytes) | " +
                  a.window_class.substr(0, 20) + " (" + std::to_string(a.window_class.size()) + " bytes) | " +
                  a.executable);
  }
  return out;
}

void link_to(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

TEST(DesktopFiles, FirstFileOfAnIdThatLoadsCountsAndOnlyBoundedRegularFilesAreRead) {
  test_support::TempDir dir;
  fs::path user = dir.path() / "user/applications", system = dir.path() / "system/applications";
  write(user / "org.example.Editor.desktop", entry("Editor", "StartupWMClass=EditorWin\n", "/bin/sleep 5"));
  write(system / "org.example.Editor.desktop", entry("System Editor"));
  write(user / "tools/viewer.desktop", entry("Viewer"));
  write(user / "gone.desktop", entry("Gone", "Hidden=true\n"));
  write(system / "gone.desktop", entry("Gone from the system"));
  write(user / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
  write(user / "huge.desktop", entry("Huge", "Comment=" + std::string(kMaxDesktopFileBytes, 'x') + "\n"));
  write(system / "long.desktop", entry(std::string(100000, 'n')));
  write(user / "readme.txt", entry("Not a desktop file"));
  // A user's file that does not load (its TryExec is not installed) leaves
  // its id to the system's file.
  write(user / "org.example.Try.desktop", entry("Not installed", "TryExec=/nonexistent/try\n"));
  write(system / "org.example.Try.desktop", entry("Installed"));
  // Never opened: a FIFO nobody writes to (GIO's index would wait on it for
  // good) loads nothing, and leaves its id to the system's file.
  ASSERT_EQ(::mkfifo((user / "fifo.desktop").c_str(), 0600), 0);
  write(system / "fifo.desktop", entry("Behind a FIFO"));
  link_to(user / "org.example.Editor.desktop", system / "linked.desktop");
  // A linked folder is read under its link's name; links back to a folder
  // already read (a loop) are not followed again.
  write(dir.path() / "elsewhere/paint.desktop", entry("Paint"));
  link_to(dir.path() / "elsewhere", user / "shared");
  link_to(".", dir.path() / "elsewhere/again");
  link_to(user, dir.path() / "elsewhere/up");
  link_to("..", user / "tools/back");
  // A window class no real program has is dropped.
  write(user / "wide.desktop", entry("Wide", "StartupWMClass=" + std::string(kMaxMatchBytes + 1, 'W') + "\n"));
  write(user / "narrow.desktop", entry("Narrow", "StartupWMClass=" + std::string(kMaxMatchBytes, 'W') + "\n"));

  auto apps = read_installed_apps({user, system, dir.path() / "missing"});
  std::vector<InstalledApp> want = {
      {"fifo", "Behind a FIFO", "", "true"},
      {"linked", "Editor", "EditorWin", "sleep"},
      {"long", std::string(kMaxNameCharacters, 'n'), "", "true"},
      {"narrow", "Narrow", std::string(kMaxMatchBytes, 'W'), "true"},
      {"org.example.Editor", "Editor", "EditorWin", "sleep"},
      {"org.example.Try", "Installed", "", "true"},
      {"shared-paint", "Paint", "", "true"},
      {"tools-viewer", "Viewer", "", "true"},
      {"wide", "Wide", "", "true"},
  };
  EXPECT_EQ(lines(apps), lines(want));
}

// One reading stops at its limits on the entries listed and the bytes read;
// a file linked under many ids is read once.
TEST(DesktopFiles, OneReadingStopsAtItsLimits) {
  test_support::TempDir dir;
  fs::path user = dir.path() / "user/applications", system = dir.path() / "system/applications";
  const std::string text = entry("Same size");
  constexpr int kEach = 20;
  write(dir.path() / "one.desktop", text);
  for (int i = 0; i < kEach; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.desktop", i);
    write(user / "copy" / name, text);
    link_to(dir.path() / "one.desktop", user / "link" / name);
  }
  write(system / "system.desktop", text);
  // The listing stops in the folder's own order, so a cut listing is told by
  // how many it found.
  struct Case {
    const char* what;
    IndexLimits limits;
    std::size_t apps;
    bool system_read;
  };
  const std::size_t size = text.size();
  const std::size_t user_entries = 2 + 2 * kEach;  // the folders copy and link, and what they hold
  std::vector<Case> cases = {
      {"far within", {.entries = 1000, .bytes = 1 << 20}, 2 * kEach + 1, true},
      {"bytes for three files", {.entries = 1000, .bytes = 3 * size}, 3, false},
      {"bytes for three and a half", {.entries = 1000, .bytes = 3 * size + size / 2}, 3, false},
      {"the copies and the linked file", {.entries = 1000, .bytes = (kEach + 1) * size}, 2 * kEach, false},
      {"and the system's", {.entries = 1000, .bytes = (kEach + 2) * size}, 2 * kEach + 1, true},
      {"the user's entries only", {.entries = user_entries, .bytes = 1 << 20}, 2 * kEach, false},
      {"one more entry", {.entries = user_entries + 1, .bytes = 1 << 20}, 2 * kEach + 1, true},
      {"the first folder", {.entries = 2 + kEach, .bytes = 1 << 20}, kEach, false},
  };
  for (const auto& c : cases) {
    auto apps = read_installed_apps({user, system}, c.limits);
    EXPECT_EQ(apps.size(), c.apps) << c.what;
    EXPECT_EQ(std::count_if(apps.begin(), apps.end(), [](const auto& a) { return a.id == "system"; }),
              c.system_read ? 1 : 0)
        << c.what;
  }
}

}  // namespace
}  // namespace pelorin::apps
