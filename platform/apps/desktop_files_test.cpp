#include "platform/apps/desktop_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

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

// What a file's keys say, as GIO's own reader took them: the file of an id
// that does not load leaves the id to the system's file of it.
TEST(DesktopFiles, KeysAreReadAsGioReadsThem) {
  test_support::TempDir dir;
  fs::path user = dir.path() / "user/applications", system = dir.path() / "system/applications";
  fs::path bin = dir.path() / "my bin";
  write(bin / "run", "");
  fs::permissions(bin / "run", fs::perms::owner_all);
  write(bin / "plain", "");  // not executable
  const std::string run = (bin / "run").string(), quoted = "\"" + run + "\"";
  struct Case {
    const char* id;
    std::string text;
    const char* executable;  // nullptr: the file does not load
  };
  const Case cases[] = {
      {"quoted", entry("X", "", quoted + " %U"), "run"},
      {"single-quoted", entry("X", "", "'" + run + "' x"), "run"},
      {"escaped", entry("X", "", (dir.path() / "my\\\\ bin/run").string()), "run"},
      {"no-exec", "[Desktop Entry]\nType=Application\nName=X\n", ""},
      {"empty-exec", entry("X", "", ""), ""},
      {"empty-tryexec", entry("X", "TryExec=\n"), "true"},
      {"tryexec-on-path", entry("X", "TryExec=true\n"), "true"},
      {"tryexec-not-executable", entry("X", "TryExec=" + (bin / "plain").string() + "\n"), nullptr},
      {"tryexec-a-folder", entry("X", "TryExec=" + bin.string() + "\n"), nullptr},
      {"exec-not-on-path", entry("X", "", "pelorin-no-such-program %U"), nullptr},
      {"exec-field-code-alone", entry("X", "", "%U"), nullptr},
      {"exec-unterminated", entry("X", "", quoted.substr(0, quoted.size() - 1)), nullptr},
      {"exec-not-executable", entry("X", "", (bin / "plain").string()), nullptr},
      {"type-lower-case", "[Desktop Entry]\nType=application\nName=X\nExec=true\n", nullptr},
      {"type-missing", "[Desktop Entry]\nName=X\nExec=true\n", nullptr},
      {"other-group", "[Other]\nType=Application\nName=X\nExec=true\n", nullptr},
      // The entry's group must come first; comments and blank lines may come before it.
      {"entry-group-second", "[Other Group]\nA=b\n\n" + entry("X"), nullptr},
      {"entry-group-after-comments", "# a comment\n\n#\n" + entry("X"), "true"},
      {"exec-quote-open-later", entry("X", "", "true \"open"), nullptr},
      // A file that does not load hides nothing; Hidden is a boolean.
      {"hidden-not-loading", entry("X", "Hidden=true\nTryExec=/nonexistent\n"), nullptr},
      {"hidden-True", entry("X", "Hidden=True\n"), "true"},
      {"hidden-yes", entry("X", "Hidden=yes\n"), "true"},
  };
  for (const auto& c : cases) {
    write(user / (std::string(c.id) + ".desktop"), c.text);
    write(system / (std::string(c.id) + ".desktop"), entry("System", "", "/bin/sleep"));
  }
  write(user / "hidden-1.desktop", entry("X", "Hidden=1\n"));
  write(system / "hidden-1.desktop", entry("System"));
  write(user / "names.desktop", entry("Plain",
                                      "Name[de]=Deutsch\nName[de_DE]=DeutschDE\nName[fr]=Fran\u00e7ais\n"
                                      "StartupWMClass=a\\sb\n"));
  write(user / "nameless.desktop", "[Desktop Entry]\nType=Application\nExec=true\nName[de]=Deutsch\n");

  std::vector<std::string> want;
  for (const auto& c : cases) {
    want.push_back(c.id + std::string(" | ") + (c.executable ? std::string("X | ") + c.executable : "System | sleep") +
                   " | ");
  }
  want.push_back("names | Plain | true | a b");
  want.push_back("nameless |  | true | ");
  std::sort(want.begin(), want.end());
  // Names in a language no file has; the user's own are put back at the end.
  const char* user_language = std::getenv("LANGUAGE");
  const std::optional<std::string> kept_language =
      user_language ? std::optional<std::string>(user_language) : std::nullopt;
  ::setenv("LANGUAGE", "it", 1);
  const auto read = [&] {
    std::vector<std::string> got;
    for (const auto& a : read_installed_apps({user, system})) {
      got.push_back(a.id + " | " + a.name + " | " + a.executable + " | " + a.window_class);
    }
    return got;
  };
  EXPECT_EQ(read(), want);

  // The name is the one of the first of the user's languages the file has.
  const struct {
    const char* language;
    const char* names;
    const char* nameless;
  } languages[] = {{"de", "Deutsch", "Deutsch"},
                   {"de_DE", "DeutschDE", "Deutsch"},
                   {"fr:de", "Fran\u00e7ais", "Deutsch"},
                   {"it", "Plain", ""}};
  for (const auto& l : languages) {
    ::setenv("LANGUAGE", l.language, 1);
    std::map<std::string, std::string> names;
    for (const auto& a : read_installed_apps({user})) names[a.id] = a.name;
    EXPECT_EQ(names["names"], l.names) << l.language;
    EXPECT_EQ(names["nameless"], l.nameless) << l.language;
  }
  kept_language ? ::setenv("LANGUAGE", kept_language->c_str(), 1) : ::unsetenv("LANGUAGE");
}

// GIO's index of the application folders followed links to a folder without
// end, and a program's first look at its desktop files built it. The reading
// runs in a fresh process, whose data folders are this test's, ended by an
// alarm should it not finish.
TEST(DesktopFilesDeathTest, LinksToTheFolderItselfAndToTheRootEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir dir;
  fs::path apps = dir.path() / "data/applications";
  write(apps / "org.example.Linked.desktop", entry("Linked", "", "true"));
  link_to(".", apps / "a");
  link_to(".", apps / "b");
  link_to("/", apps / "r");
  fs::create_directories(dir.path() / "system");
  EXPECT_EXIT(
      {
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir.path() / "system").c_str(), 1);
        ::alarm(20);
        const auto& apps = installed_apps();
        bool found = std::any_of(apps.begin(), apps.end(), [](const auto& a) {
          return a == InstalledApp{"org.example.Linked", "Linked", "", "true"};
        });
        std::_Exit(found ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// 32 files of just under 1 MiB (within one reading's budget) whose Exec is a
// program and about 520,000 words. GLib's parser of the whole line made a
// string of each word: reading them took about ten times as long as reading
// the same files with the words in a comment, whose key-file parsing costs the
// same. The words are not split now: about as long as the comment's.
TEST(DesktopFiles, AnExecOfManyWordsIsReadAboutAsFastAsAComment) {
  test_support::TempDir dir;
  constexpr int kFiles = 32;
  std::string words;
  for (std::size_t n = kMaxDesktopFileBytes - entry("Long", "", "true").size(); n >= 3; n -= 2) words += " a";
  const struct {
    fs::path folder;
    std::string text;
  } readings[] = {{dir.path() / "exec/applications", entry("Long", "", "true" + words)},
                  {dir.path() / "comment/applications", entry("Long", "Comment=" + words.substr(16) + "\n", "true")}};
  for (const auto& r : readings) {
    ASSERT_LT(r.text.size(), kMaxDesktopFileBytes);
    for (int i = 0; i < kFiles; ++i) write(r.folder / ("long-" + std::to_string(i) + ".desktop"), r.text);
  }
  // The shortest of a few rounds, taken in turns, so that a busy machine slows both alike.
  using Clock = std::chrono::steady_clock;
  Clock::duration shortest[2] = {Clock::duration::max(), Clock::duration::max()};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2; ++i) {
      auto started = Clock::now();
      auto apps = read_installed_apps({readings[i].folder});
      shortest[i] = std::min(shortest[i], Clock::now() - started);
      ASSERT_EQ(apps.size(), kFiles) << i;
      EXPECT_EQ(apps.front(), (InstalledApp{"long-0", "Long", "", "true"})) << i;
    }
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(shortest[0], 3 * shortest[1] + std::chrono::seconds(1))
      << "Exec: " << ms(shortest[0]) << " ms, comment: " << ms(shortest[1]) << " ms";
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
