/*
 * Tests `identify` against FakeSource, a table-driven double built from Facts, and
 * `identify_process` against real processes. Each table case runs twice: once with Detail::full to
 * compare the whole identity, and once with Detail::identifier to check that `desktop_name` is
 * never called and the identifier, path and executable match. The real-source tests read this test
 * process itself, and a forked child that runs a copy of /bin/sleep inside a made-up bundle whose
 * Info.plist is, in turn, a FIFO, a sparse 3 GiB file and a plist with an oversized name.
 */
#include "platform/apps/app_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One process and the installed desktop files.
struct Facts {
  // An optional left empty makes the matching source call report the item as unreadable.
  std::optional<fs::path> exe;
  std::optional<std::string> environ;
  std::optional<std::string> comm;
  std::map<fs::path, std::string> files;
  // Keyed by window class, by executable file name and by desktop id, matching the three desktop
  // lookups.
  std::map<std::string, std::string> by_class, by_executable, names;
};

struct FakeSource final : IdentitySource {
  explicit FakeSource(Facts facts) : f(std::move(facts)) {}
  Facts f;
  // Counts `desktop_name` calls so the identifier pass can prove that none happen.
  int names_read = 0;

  // Returns a copy of the value, or nullopt when the key is absent.
  static std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<fs::path> executable(std::int32_t) override { return f.exe; }
  std::optional<std::string> environment(std::int32_t) override { return f.environ; }
  std::optional<std::string> command_name(std::int32_t) override { return f.comm; }
  std::optional<std::string> file_text(const fs::path& file) override {
    auto it = f.files.find(file);
    return it == f.files.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> desktop_id_for_class(const std::string& c) override { return find(f.by_class, c); }
  std::optional<std::string> desktop_id_for_executable(const std::string& file) override { return find(f.by_executable, file); }
  std::optional<std::string> desktop_name(const std::string& id) override {
    ++names_read;
    return find(f.names, id);
  }
};

// The `&amp;` checks that a predefined entity comes out as plain text: the expected name is
// "Pelorin & co".
const std::string kPlist =
    "<plist><dict>\n  <key>CFBundleIdentifier</key>\n  <string>app.pelorin.x</string>\n"
    "  <key>CFBundleName</key><string>Pelorin &amp; co</string>\n</dict></plist>\n";
// The `s` suffix keeps the embedded NULs, giving three NUL-separated entries with the launched
// desktop file in the middle; the expected id is that file's name without ".desktop",
// org.example.Fixture.
const std::string kLaunched = "A=1\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Fixture.desktop\0B=2"s;

TEST(AppIdentity, WhoAProcessIs) {
  struct Case {
    const char* name;
    Facts facts;
    std::optional<std::string> window_class;
    AppIdentity want;
  };
  // Adds the same three installed desktop files to a case; a case without it has no installed
  // files, so every desktop lookup there fails.
  auto installed = [](Facts s) {
    s.by_class = {{"Fixture", "org.example.ByClass"}};
    s.by_executable = {{"fixture", "org.example.ByCommand"}};
    s.names = {{"org.example.Fixture", "Example Fixture"}, {"org.example.ByClass", "By Class"},
               {"org.example.ByCommand", "By Command"}};
    return s;
  };
  // Each `want` lists pid, bundle, name, path and executable in AppIdentity's field order; pid is
  // always 1 because every call passes 1.
  const Case cases[] = {
      {"one of our bundles, named by its Info.plist (the environment does not count)",
       installed({.exe = "/opt/Pelorin (x).app/Contents/MacOS/app.pelorin.x",
                  .environ = kLaunched,
                  .files = {{"/opt/Pelorin (x).app/Contents/Info.plist", kPlist}}}),
       "Fixture",
       {1, "app.pelorin.x", "Pelorin & co", "/opt/Pelorin (x).app",
        "/opt/Pelorin (x).app/Contents/MacOS/app.pelorin.x"}},
      {"a bundle without Info.plist: no identifier, named after its folder",
       installed({.exe = "/opt/Bare.app/Contents/MacOS/bare"}),
       std::nullopt,
       {1, std::nullopt, "Bare", "/opt/Bare.app", "/opt/Bare.app/Contents/MacOS/bare"}},
      {"not a bundle: .app only in Contents/MacOS",
       {.exe = "/opt/Bare.app/Contents/Resources/tool"},
       std::nullopt,
       {1, std::nullopt, "tool", "/opt/Bare.app/Contents/Resources/tool", "/opt/Bare.app/Contents/Resources/tool"}},
      {"launched from a desktop file: its id before the window class and the command",
       installed({.exe = "/usr/bin/fixture", .environ = kLaunched}),
       "Fixture",
       {1, "org.example.Fixture", "Example Fixture", "/usr/bin/fixture", "/usr/bin/fixture"}},
      {"launched from a desktop file that is not installed: named after its executable",
       {.exe = "/usr/bin/fixture", .environ = kLaunched},
       std::nullopt,
       {1, "org.example.Fixture", "fixture", "/usr/bin/fixture", "/usr/bin/fixture"}},
      {"an installed desktop file by window class before one by command",
       installed({.exe = "/usr/bin/fixture", .environ = "A=1"s}),
       "Fixture",
       {1, "org.example.ByClass", "By Class", "/usr/bin/fixture", "/usr/bin/fixture"}},
      {"without a window, an installed desktop file by command",
       installed({.exe = "/usr/lib/x/fixture"}),
       std::nullopt,
       {1, "org.example.ByCommand", "By Command", "/usr/lib/x/fixture", "/usr/lib/x/fixture"}},
      {"a window class no desktop file claims: by command",
       installed({.exe = "/usr/bin/fixture"}),
       "Other",
       {1, "org.example.ByCommand", "By Command", "/usr/bin/fixture", "/usr/bin/fixture"}},
      {"no desktop file: no identifier, the executable's name",
       installed({.exe = "/usr/bin/xmessage", .comm = "xmsg"}),
       "Xmessage",
       {1, std::nullopt, "xmessage", "/usr/bin/xmessage", "/usr/bin/xmessage"}},
      {"unreadable executable (not ours to see): the command name, no path",
       installed({.comm = "fixture"}),
       std::nullopt,
       {1, std::nullopt, "fixture", std::nullopt, std::nullopt}},
      {"nothing readable (gone)", {}, std::nullopt, {1, std::nullopt, "", std::nullopt, std::nullopt}},
      {"a bundle's long name is capped",
       {.exe = "/opt/L.app/Contents/MacOS/l",
        .files = {{"/opt/L.app/Contents/Info.plist", "<plist><dict><key>CFBundleName</key><string>" +
                                                         std::string(1 << 20, 'n') + "</string></dict></plist>"}}},
       std::nullopt,
       {1, std::nullopt, std::string(kMaxNameCharacters, 'n'), "/opt/L.app", "/opt/L.app/Contents/MacOS/l"}},
      {"a desktop file's long name is capped",
       {.exe = "/usr/bin/fixture", .environ = kLaunched, .names = {{"org.example.Fixture", std::string(1 << 20, 'n')}}},
       std::nullopt,
       {1, "org.example.Fixture", std::string(kMaxNameCharacters, 'n'), "/usr/bin/fixture", "/usr/bin/fixture"}},
  };
  for (const auto& c : cases) {
    FakeSource source(c.facts);
    // The case name is printed with a failure, so a broken case can be told apart.
    EXPECT_EQ(identify(1, c.window_class, source), c.want) << c.name;
    // The identifier alone: the same but for a desktop file's name, which is not read.
    FakeSource unnamed(c.facts);
    // A fresh source, so `names_read` counts only this call.
    auto id = identify(1, c.window_class, unnamed, Detail::identifier);
    EXPECT_EQ(unnamed.names_read, 0) << c.name;
    // The name is not compared: it can differ, e.g. the launched case gives "fixture" here instead
    // of "Example Fixture".
    EXPECT_EQ(id.bundle, c.want.bundle) << c.name;
    EXPECT_EQ(id.path, c.want.path) << c.name;
    EXPECT_EQ(id.executable, c.want.executable) << c.name;
  }
}

// Expects this test binary to match no bundle and no desktop file, so it has no identifier and is
// named after its executable.
TEST(AppIdentity, TheRealSourceReadsThisProcess) {
  auto self = identify_process(getpid());
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(self, (AppIdentity{getpid(), std::nullopt, exe.filename().string(), exe.string(), exe.string()}));
}

// A program run from a bundle whose Info.plist is hostile: it is named after
// its folder without waiting on a FIFO or reading a huge file, and a long
// name in it is capped.
TEST(AppIdentity, TheRealSourceReadsABundlesInfoPlistSafely) {
  test_support::TempDir dir;
  fs::path folder = dir.path() / "Hostile.app";
  fs::path exe = folder / "Contents/MacOS/sleeper";
  fs::path plist = folder / "Contents/Info.plist";
  fs::create_directories(exe.parent_path());
  // The copy puts the process's executable under Contents/MacOS, so bundle detection applies to
  // it.
  fs::copy_file("/bin/sleep", exe);
  // A blocking open of a FIFO waits for a writer, so this case passes only when the reader refuses
  // files that are not regular.
  ASSERT_EQ(::mkfifo(plist.c_str(), 0600), 0);  // nobody ever writes to it
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child runs the copied sleep for 60 seconds; `_exit` is reached only if execl fails.
  if (pid == 0) {
    ::execl(exe.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::error_code ec;
  while (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != exe) ::usleep(1000);
  // No identifier, and the name comes from the folder stem "Hostile", since the plist is
  // unreadable.
  AppIdentity want{pid, std::nullopt, "Hostile", folder.string(), exe.string()};

  EXPECT_EQ(identify_process(pid), want) << "FIFO";
  // The FIFO is removed first, so the next file is a new regular file.
  fs::remove(plist);
  std::ofstream(plist).close();
  // A size past any bounded read must be refused rather than read, giving the same identity as the
  // FIFO.
  fs::resize_file(plist, std::uintmax_t{3} << 30);  // sparse: 3 GiB of nothing on disk
  EXPECT_EQ(identify_process(pid), want) << "huge";
  // A name of 1 << 19 = 524288 characters must come out cut to kMaxNameCharacters (256).
  std::ofstream(plist, std::ios::trunc)
      << "<plist><dict><key>CFBundleIdentifier</key><string>org.example.hostile</string>"
         "<key>CFBundleName</key><string>"
      << std::string(1 << 19, 'n') << "</string></dict></plist>";
  // This time the plist is read, so the identifier now appears as well.
  want.bundle = "org.example.hostile";
  want.name = std::string(kMaxNameCharacters, 'n');
  EXPECT_EQ(identify_process(pid), want) << "long name";

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace pelorin::apps
