#include "platform/apps/desktop_files.h"

#include <sys/stat.h>
#include <unistd.h>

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

TEST(DesktopFiles, FirstFileOfAnIdCountsAndOnlyBoundedRegularFilesAreRead) {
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
  // Never opened: a FIFO nobody writes to (GIO's index would wait on it for
  // good) hides the system's file of its id like any unreadable file.
  ASSERT_EQ(::mkfifo((user / "fifo.desktop").c_str(), 0600), 0);
  write(system / "fifo.desktop", entry("Behind a FIFO"));
  ASSERT_EQ(::symlink((user / "org.example.Editor.desktop").c_str(), (system / "linked.desktop").c_str()), 0);

  auto apps = read_installed_apps({user, system, dir.path() / "missing"});
  std::vector<InstalledApp> want = {
      {"linked", "Editor", "EditorWin", "sleep"},
      {"long", std::string(kMaxNameCharacters, 'n'), "", "true"},
      {"org.example.Editor", "Editor", "EditorWin", "sleep"},
      {"tools-viewer", "Viewer", "", "true"},
  };
  // Compared as lines, so that a difference reads without 100000-character names.
  auto lines = [](const std::vector<InstalledApp>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) {
      out.push_back(a.id + " | " + a.name.substr(0, 20) + " (" + std::to_string(a.name.size()) + " bytes) | " +
                    a.window_class + " | " + a.executable);
    }
    return out;
  };
  EXPECT_EQ(lines(apps), lines(want));
}

}  // namespace
}  // namespace pelorin::apps
