/*
 * Tests the control server first as plain function calls, then end to end. The function-call tests
 * cover request parsing and defaults, time-out clamping, recorder-folder paths, the control
 * helper's argument rules and the exact reply texts. The HelperBundles fixture builds a temporary
 * helpers folder of small shell-script bundles and calls handle_control_request directly, covering
 * name refusals, waited outcomes, spawn failure and background counting. The ControlServer tests
 * run control_server_thread or serve_control_connection on real sockets. They check that a run
 * folder that is not private is refused, that the whole-request time limit holds, that modes are
 * private and that sockets are close-on-exec. Tests that touch the process-wide counters put them
 * back to 0.
 */
#include "desktop/server/control.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/server/loopback.h"
#include "testing/temp_dir.h"
#include "common/unix_socket.h"

namespace pelorin::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::pelorin::test_support::TempDir;

// Only compared against; nothing is created under this path.
const fs::path kRecorder = "/home/u/.loomhall/recorder";

TEST(ControlRequestParse, FieldsAndDefaults) {
  // Each fails to parse: a bare newline trims to nothing, "{" is unfinished, and "{} {}" and
  // "{\"a\":1}x" carry text after the first value.
  for (const char* bad : {"\n", "{", "{} {}", "", "{\"a\":1}x"}) {
    auto r = parse_control_request(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "not JSON");
  }
  // A JSON array still parses, and every field keeps its default.
  auto defaults = parse_control_request("  [1,2]\n");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->helper, "Pelorin (control).app");
  EXPECT_TRUE(defaults->args.empty());
  EXPECT_TRUE(defaults->wait);
  EXPECT_FALSE(defaults->timeout_ms);

  // wait false and timeout 5 are kept exactly as given; clamping happens only later.
  auto r = parse_control_request(R"({"helper":"X.app","args":["--check",5,null,"b"],"wait":false,"timeout_ms":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->helper, "X.app");
  EXPECT_EQ(r->args, (std::vector<std::string>{"--check", "b"}));
  EXPECT_FALSE(r->wait);
  EXPECT_EQ(r->timeout_ms, 5u);
  // Each of these is valid JSON but not an unsigned integer, so the time-out stays unset.
  for (const char* t : {"-1", "2.5", "\"7\"", "1e3", "true"}) {
    auto q = parse_control_request(std::string(R"({"timeout_ms":)") + t + "}");
    ASSERT_TRUE(q) << t;
    EXPECT_FALSE(q->timeout_ms) << t;
  }
  // A string for wait is ignored, so the default true stays.
  EXPECT_TRUE(parse_control_request(R"({"wait":"no"})")->wait);
}

TEST(ControlTimeout, Clamp) {
  EXPECT_EQ(clamp_helper_timeout(std::nullopt), milliseconds(30000));
  // 5 is raised to 1000, and 1000 itself is the inclusive lower bound.
  EXPECT_EQ(clamp_helper_timeout(5), milliseconds(1000));
  EXPECT_EQ(clamp_helper_timeout(1000), milliseconds(1000));
  EXPECT_EQ(clamp_helper_timeout(45000), milliseconds(45000));
  EXPECT_EQ(clamp_helper_timeout(999999999), milliseconds(120000));
}

// Doubled slashes, "." parts and a trailing slash still name a file directly inside. "..", a
// subfolder, the folder itself, a relative path and the empty string are refused.
TEST(RecorderFiles, OnlyDirectlyInTheFolder) {
  struct Case {
    std::string file;
    bool ok;
  } cases[] = {
      {"/home/u/.loomhall/recorder/req.json", true},
      {"//home/u/./.loomhall//recorder/req.json", true},
      {"/home/u/.loomhall/recorder/req.json/", true},
      {"/home/u/.loomhall/recorder/..", false},
      {"/home/u/.loomhall/recorder/../recorder/x", false},
      {"/home/u/.loomhall/recorder/sub/x", false},
      {"/home/u/.loomhall/recorder", false},
      {"/home/u/.loomhall/recorder/.", false},
      {"/tmp/a.json", false},
      {"home/u/.loomhall/recorder/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_in_recorder_folder(c.file, kRecorder), c.ok) << c.file;
}

// Every case passes time-out 5, so an accepted case must come back clamped to 1000 ms. A rejected
// case must return the exact text of the first rule it breaks.
TEST(ControlHelperArgs, RulesInOrder) {
  const std::string in_file = "/home/u/.loomhall/recorder/in.json";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, "no mode"},
      {{"--list"}, "not a control helper mode: --list"},
      {{"--check", "-v"}, "unexpected argument: -v"},
      {{"--check", ""}, "unexpected argument: "},
      {{"run", "--in"}, "--in without a file"},
      {{"run", "--in", "/tmp/a.json"}, "--in must be a file in Pelorin's recorder folder"},
      {{"run", "--in", in_file, "--out", "/home/u/.loomhall/recorder/sub/x"},
       "--out must be a file in Pelorin's recorder folder"},
      {{"run", "--in", in_file, "--in", in_file, "--out", in_file}, ""},
      {{"--prompt"}, ""},
      {{"--screen-prompt", "--out", in_file}, ""},
      {{"run", std::string("--in\0", 5), in_file}, "bad argument"},
  };
  // "--in\0" is 5 bytes ending in NUL. It is reported as "bad argument", not as an unexpected
  // flag, because the NUL check comes first.
  for (const auto& c : cases) {
    auto r = check_control_helper_args(c.args, 5, kRecorder);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, milliseconds(1000));
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Keys come out sorted, so "code" and "error" precede "ok", and a quote in the error text is
// escaped.
TEST(ControlReplies, ExactTexts) {
  EXPECT_EQ(control_exit_reply(0), R"({"code":0,"ok":true})");
  EXPECT_EQ(control_exit_reply(255), R"({"code":255,"ok":true})");
  EXPECT_EQ(control_exit_reply(std::nullopt), R"({"code":null,"ok":true})");
  EXPECT_EQ(control_pid_reply(4242), R"({"ok":true,"pid":4242})");
  EXPECT_EQ(control_error_reply("busy"), R"({"error":"busy","ok":false})");
  EXPECT_EQ(control_error_reply("not one of Pelorin's helpers: a\"b"),
            R"({"error":"not one of Pelorin's helpers: a\"b","ok":false})");
}

TEST(ControlPaths, UnderHomeOrRoot) {
  auto p = control_paths("/home/u");
  EXPECT_EQ(p.socket, "/home/u/.loomhall/run/control.sock");
  EXPECT_EQ(p.recorder_dir, "/home/u/.loomhall/recorder");
  // With no home, the paths fall under the root folder.
  EXPECT_EQ(control_paths(std::nullopt).socket, "/.loomhall/run/control.sock");
}

// A helpers folder with small script helpers.
class HelperBundles : public ::testing::Test {
 protected:
  // Writes a shell script into the bundle's Contents/MacOS folder and makes it executable. Calling
  // it twice with different file names gives a bundle with two executables.
  void add_helper(const std::string& name, const std::string& script, const std::string& file = "run") {
    auto macos = helpers() / name / "Contents" / "MacOS";
    fs::create_directories(macos);
    std::ofstream(macos / file) << "#!/bin/sh\n" << script << "\n";
    ::chmod((macos / file).c_str(), 0755);
  }
  fs::path helpers() const { return tmp_.path() / "helpers"; }
  fs::path recorder() const { return tmp_.path() / "recorder"; }
  // Calls the request handler directly, without a socket, against this test's helpers and recorder
  // folders.
  std::string request(const std::string& json) { return handle_control_request(json, helpers(), recorder()); }

  TempDir tmp_;
};

TEST_F(HelperBundles, NamesThatAreNotHelpers) {
  // Two.app ends up with two executables and Empty.app with none, so both fail the
  // single-executable rule.
  add_helper("Two.app", "exit 0", "a");
  add_helper("Two.app", "exit 0", "b");
  add_helper("Ok.app", "exit 0");
  fs::create_directories(helpers() / "Empty.app" / "Contents" / "MacOS");
  // Each name fails a different check: no bundle, too short, a slash, a leading dot, no ".app", an
  // ambiguous or empty bundle, and a backslash, which the JSON escape turns into one character of
  // the name.
  for (const char* name : {"Missing.app", ".app", "a/b.app", "..app", ".Ok.app", "Ok", "Two.app", "Empty.app",
                           "Ok.app\\\\x.app"}) {
    std::string json = std::string(R"({"helper":")") + name + R"(","args":[]})";
    auto reply = request(json);
    EXPECT_TRUE(reply.starts_with(R"({"error":"not one of Pelorin's helpers: )")) << name << " " << reply;
  }
  EXPECT_EQ(request(R"({"helper":"Ok.app","args":["a\u0000b"]})"), R"({"error":"bad argument","ok":false})");
  // The default helper is the control helper, whose bundle is missing here.
  EXPECT_EQ(request("{}"), R"({"error":"not one of Pelorin's helpers: Pelorin (control).app","ok":false})");
  add_helper("Pelorin (control).app", "exit 0");
  // Once the control bundle exists, its own argument rules apply: no arguments means no mode.
  EXPECT_EQ(request("{}"), R"({"error":"no mode","ok":false})");
  // The number 5 is dropped while parsing, leaving ["--check"], which passes. The script exits 0,
  // and the default wait reports it.
  EXPECT_EQ(request(R"({"args":["--check",5]})"), R"({"code":0,"ok":true})");
}

TEST_F(HelperBundles, WaitedHelperOutcomes) {
  add_helper("Three.app", "exit 3");
  // Exits 7 only when argv[0] is the script's full path and "a b" and "c" arrive as two separate
  // arguments.
  add_helper("Args.app", "[ \"$1\" = 'a b' ] && [ \"$2\" = c ] && [ \"$0\" = \"" + (helpers() / "Args.app/Contents/MacOS/run").string() + "\" ] && exit 7; exit 1");
  // A helper killed by a signal has no exit code, so the reply carries null.
  add_helper("Killed.app", "kill -9 $$");
  add_helper("Slow.app", "exec sleep 30");
  EXPECT_EQ(request(R"({"helper":"Three.app"})"), R"({"code":3,"ok":true})");
  EXPECT_EQ(request(R"({"helper":"Args.app","args":["a b","c"]})"), R"({"code":7,"ok":true})");
  EXPECT_EQ(request(R"({"helper":"Killed.app"})"), R"({"code":null,"ok":true})");
  // The requested 5 ms is clamped up to 1000 ms, so the refusal cannot come before about 950 ms.
  // Ending well before the 30 s sleep shows the helper was killed, not waited out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(request(R"({"helper":"Slow.app","timeout_ms":5})"), R"({"error":"the helper took too long","ok":false})");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(HelperBundles, UnstartableHelperIsReported) {
  add_helper("NoExec.app", "exit 0");
  ::chmod((helpers() / "NoExec.app/Contents/MacOS/run").c_str(), 0644);
  // Mode 0644 leaves the script unexecutable, so spawning fails. Neither the waited path nor the
  // background path may leave a slot counted.
  EXPECT_EQ(request(R"({"helper":"NoExec.app"})"),
            R"({"error":"couldn't start the helper: Permission denied","ok":false})");
  EXPECT_EQ(control_counters().background_helpers.load(), 0);
  EXPECT_TRUE(request(R"({"helper":"NoExec.app","wait":false})").starts_with(R"({"error":"couldn't start)"));
  EXPECT_EQ(control_counters().background_helpers.load(), 0);
}

TEST_F(HelperBundles, BackgroundHelperGetsItsOwnGroupAndIsCounted) {
  add_helper("Bg.app", "exec sleep 0.5");
  auto reply = request(R"({"helper":"Bg.app","wait":false})");
  ASSERT_TRUE(reply.starts_with(R"({"ok":true,"pid":)")) << reply;
  // The reply prefix {"ok":true,"pid": is 17 characters, so the pid's digits start at offset 17.
  pid_t pid = std::stoi(reply.substr(17));
  // A process group id equal to the pid shows that the helper leads a group of its own.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(control_counters().background_helpers.load(), 1);
  // The waiter thread gives the slot back after the 0.5 s sleep. Up to 200 polls of 20 ms allow 4
  // s.
  for (int i = 0; i < 200 && control_counters().background_helpers.load() != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(control_counters().background_helpers.load(), 0);  // reaped

  // Setting the counter by hand reaches the limit without starting eight helpers. The refusal must
  // leave the counter unchanged, and it is reset so later tests start from 0.
  control_counters().background_helpers = kMaxBackgroundHelpers;
  EXPECT_EQ(request(R"({"helper":"Bg.app","wait":false})"), R"({"error":"too many helpers running","ok":false})");
  EXPECT_EQ(control_counters().background_helpers.load(), kMaxBackgroundHelpers);
  control_counters().background_helpers = 0;
}

TEST(HelpersFolder, TwoLevelsAboveTheExecutable) {
  TempDir tmp;
  auto exe = tmp.path() / "Pelorin.app" / "Contents" / "MacOS" / "app.pelorin.desktop";
  // The lookup gives none until Contents/Resources/app/helpers exists as a folder.
  EXPECT_FALSE(helpers_folder_for_executable(exe));
  fs::create_directories(tmp.path() / "Pelorin.app/Contents/Resources/app/helpers");
  EXPECT_EQ(helpers_folder_for_executable(exe), tmp.path() / "Pelorin.app/Contents/Resources/app/helpers");
  // A bare file name has no parent folders to climb.
  EXPECT_FALSE(helpers_folder_for_executable("exe"));
}

// Connects to a Unix socket; -1 on failure.
int connect_unix(const fs::path& path) {
  return pelorin::unix_socket::connect_to(path.native());
}

TEST(ControlServer, RefusesARunFolderThatIsNotPrivate) {
  TempDir home;
  auto elsewhere = home.path() / ".loomhall" / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  // run is a link to a 0755 folder. The server must give up without creating the socket there and
  // without changing the mode behind the link.
  fs::create_directory_symlink(elsewhere, home.path() / ".loomhall" / "run");
  control_server_thread(home.path().string(), home.path());  // returns at once: no socket
  EXPECT_FALSE(fs::exists(elsewhere / "control.sock"));
  struct stat st{};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the folder behind the link was changed";

  // Only root can give the run folder another owner, and a run folder not owned by this user must
  // be refused as well.
  if (::getuid() == 0) {
    TempDir other;
    fs::create_directories(other.path() / ".loomhall" / "run");
    ASSERT_EQ(::chown((other.path() / ".loomhall" / "run").c_str(), 65534, 65534), 0);
    control_server_thread(other.path().string(), other.path());
    EXPECT_FALSE(fs::exists(other.path() / ".loomhall" / "run" / "control.sock"));
  }
}

TEST(ControlServer, ARequestDrippedAByteAtATimeIsCutOffAtTheTimeLimit) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // serve_control_connection gives back a slot when it ends, so one is taken first to keep the
  // counter balanced.
  control_counters().live_connections.fetch_add(1);  // as the accept loop does
  std::atomic<bool> served{false};
  std::thread server([&] {
    serve_control_connection("/nonexistent", "/nonexistent", fds[0], milliseconds(400));
    served = true;
  });
  auto started = std::chrono::steady_clock::now();
  // At one byte per 100 ms, these 18 bytes would take about 1.8 s, well past the 400 ms limit, so
  // the line never completes in time.
  const std::string request = R"({"helper":"X.app"})";
  for (std::size_t i = 0; i < request.size() && !served; ++i) {
    if (::send(fds[1], &request[i], 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(milliseconds(100));  // each byte well inside any per-read time-out
  }
  server.join();
  // Ending within 1 s shows that the limit covers the whole line, not each read, which every new
  // byte would otherwise renew.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // No reply: an orderly end, or a reset when a byte sent just as the time ran out was still unread at the close.
  char c;
  ssize_t got = ::recv(fds[1], &c, 1, 0);
  int error = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << "closed without a reply: " << got << " " << error;
  ::close(fds[1]);
}

TEST(ControlServer, ServesOverTheSocketWithPrivateModesAndNoInheritableDescriptors) {
  static TempDir home;  // the listener lives on for the rest of the test process
  fs::path helpers = home.path() / "helpers";
  fs::create_directories(helpers / "Hold.app" / "Contents" / "MacOS");
  auto hold = helpers / "Hold.app" / "Contents" / "MacOS" / "hold";
  std::ofstream(hold) << "#!/bin/sh\nexec sleep 1\n";
  ::chmod(hold.c_str(), 0755);
  ::umask(022);
  // Under the umask of 022, new folders and the socket file would let group and others read, so
  // the 0700 and 0600 checks below show the modes come from the server code. The server thread
  // never returns.
  std::thread([helpers] { control_server_thread(home.path().string(), helpers); }).detach();
  auto socket_path = home.path() / ".loomhall" / "run" / "control.sock";
  int fd = -1;
  // The server starts asynchronously, so connecting is retried up to 200 times at 10 ms intervals.
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = connect_unix(socket_path);
    if (fd < 0) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(::stat((home.path() / ".loomhall").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Hold.app sleeps for 1 s, so its waited request is still being served when the descriptors are
  // inspected 200 ms later.
  ASSERT_TRUE(send_all(fd, R"({"helper":"Hold.app"})" "\n"));
  std::this_thread::sleep_for(milliseconds(200));  // the request is being served now
  // Every socket of this process, the listener's and the served connection's included, is close-on-exec.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int n = std::stoi(entry.path().filename().string());
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    if (!target.starts_with("socket:")) continue;
    EXPECT_TRUE(::fcntl(n, F_GETFD) & FD_CLOEXEC) << "descriptor " << n;
  }
  std::string reply;
  char buf[256];
  // Reads until the server closes, so the reply must be exactly one line ending in "\n".
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(reply, "{\"code\":0,\"ok\":true}\n");
  ::close(fd);
}

}  // namespace
}  // namespace pelorin::desktop
