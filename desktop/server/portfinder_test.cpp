/*
 * Tests the port-finding rules against fixed inputs: choosing the state folder, parsing the port
 * file, trusting it by mode and size, choosing ports, looking up the server, and checking absolute
 * URLs. Port choice and lookup run against FakeProbes, which answers from scripted maps. Each of
 * those cases compares both the result and the exact order of probes logged, so a change in probe
 * order fails a test even when the answer stays the same.
 */
#include "desktop/server/portfinder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

using ::testing::ElementsAre;
using ::pelorin::test_support::TempDir;

TEST(StateDir, HomeThenUserProfileThenRelative) {
  EXPECT_EQ(state_dir_from("/home/a", "/p"), "/home/a/.loomhall");
  EXPECT_EQ(state_dir_from(std::nullopt, "/p"), "/p/.loomhall");
  // Joining an empty path with ".loomhall" gives the bare relative name, not "/p/.loomhall".
  EXPECT_EQ(state_dir_from("", "/p"), ".loomhall");  // an empty HOME counts as set
  EXPECT_EQ(state_dir_from(std::nullopt, std::nullopt), ".loomhall");
}

// Port must be a JSON integer in 1..65535 and pid an integer up to 4294967295. Extra members are
// ignored. A missing pid, a string, a fraction, an array or invalid JSON rejects the whole file.
TEST(PortFileParse, AcceptsOnlyIntegersInRange) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"port":4600,"pid":77,"extra":"x"})", true},
      {R"({"port":65535,"pid":4294967295})", true},
      {R"({"port":0,"pid":77})", false},
      {R"({"port":70000,"pid":77})", false},
      {R"({"port":-5,"pid":77})", false},
      {R"({"port":"4600","pid":77})", false},
      {R"({"port":4600.5,"pid":77})", false},
      {R"({"port":4600})", false},
      {R"({"port":4600,"pid":4294967296})", false},
      {R"([4600,77])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_server_state_file(c.text).has_value(), c.ok) << c.text;
  }
  auto file = parse_server_state_file(R"({"port":4600,"pid":77})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->port, 4600);
  EXPECT_EQ(file->pid, 77u);
}

// The ofstream is a temporary that is closed at the end of its statement, so the text is on disk
// before chmod sets the mode that the trust check reads.
void write_file(const std::filesystem::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p) << text;
  ::chmod(p.c_str(), mode);
}

// Each case gets a fresh TempDir, so no mode leaks into the next case. 0400 in a 0755 folder
// passes. Group or other bits on the file, a group-writable folder, or a symbolic link in place of
// the file all fail.
TEST(PortFileTrust, OnlyPrivateRegularFilesInPrivateFolders) {
  const std::string text = R"({"port":4600,"pid":1})";
  struct Case {
    const char* name;
    mode_t dir_mode;
    mode_t file_mode;
    bool symlink;
    bool trusted;
  } cases[] = {
      {"0600 in 0700", 0700, 0600, false, true},
      {"0400 in 0755", 0755, 0400, false, true},
      {"0640 file", 0700, 0640, false, false},
      {"0604 file", 0700, 0604, false, false},
      {"group-writable folder", 0770, 0600, false, false},
      {"symbolic link to a good file", 0700, 0600, true, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto dir = tmp.path() / ".loomhall";
    std::filesystem::create_directory(dir);
    // The link sits in the private folder and points at a well-moded file outside it, yet it is
    // still refused.
    if (c.symlink) {
      write_file(tmp.path() / "real", text, c.file_mode);
      std::filesystem::create_symlink(tmp.path() / "real", dir / "port");
    } else {
      write_file(dir / "port", text, c.file_mode);
    }
    ::chmod(dir.c_str(), c.dir_mode);
    auto got = port_file_trusted(dir);
    EXPECT_EQ(got.has_value(), c.trusted) << c.name;
    if (c.trusted) {
      EXPECT_EQ(*got, text) << c.name;
    }
  }
  // A folder with no port file gives none, not an error.
  TempDir missing;
  EXPECT_FALSE(port_file_trusted(missing.path()));
}

// Padding with spaces keeps the JSON valid, so only the size differs: exactly kMaxPortFileBytes is
// trusted, and one byte more is refused.
TEST(PortFileTrust, ALargeFileIsNotTheServers) {
  TempDir tmp;
  auto dir = tmp.path() / ".loomhall";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  const std::string text = R"({"port":4600,"pid":1})";
  write_file(dir / "port", text + std::string(kMaxPortFileBytes - text.size(), ' '), 0600);
  EXPECT_TRUE(port_file_trusted(dir));
  write_file(dir / "port", text + std::string(kMaxPortFileBytes - text.size() + 1, ' '), 0600);
  EXPECT_FALSE(port_file_trusted(dir));
}

// Scripted answers; every probe is logged.
class FakeProbes final : public PortProbes {
 public:
  std::map<std::uint16_t, bool> free;                             // missing: held
  std::map<std::uint16_t, std::vector<PortListener>> listening;  // missing: nobody listens
  // holds_socket answers from this set. It is the only probe not logged, so it never appears in
  // the expected logs.
  std::set<std::pair<std::uint32_t, std::uint64_t>> held;          // (pid, socket inode)
  std::vector<std::string> log;

  bool port_is_free(std::uint16_t port) override {
    log.push_back("free " + std::to_string(port));
    auto it = free.find(port);
    return it != free.end() && it->second;
  }
  std::vector<PortListener> listeners(std::uint16_t port) override {
    log.push_back("listeners " + std::to_string(port));
    auto it = listening.find(port);
    return it == listening.end() ? std::vector<PortListener>{} : it->second;
  }
  bool holds_socket(std::uint32_t pid, std::uint64_t inode) override { return held.contains({pid, inode}); }
  // Logs the duration and returns at once, so the 500 ms retry shows as "sleep 500" without
  // slowing the test.
  void sleep(std::chrono::milliseconds d) override { log.push_back("sleep " + std::to_string(d.count())); }
};

// The uid of the shell's user and of another account, compared against each PortListener's first
// member.
constexpr std::uint32_t kMe = 501;
constexpr std::uint32_t kOther = 502;

// 4580 is checked first. Any listener from another account skips its free test and sends the
// search to the alternates. If only ours listens and the port is held, the result is kAlreadyOurs
// (2); if 4580 is free, it is kDefault (0). A held port with no visible listener is re-read once
// after a 500 ms sleep. Each candidate P is tested as P, P+1 and P+4, stopping at the first
// failure, and the choice pairs P with broker P+1.
TEST(ChoosePorts, Outcomes) {
  struct Case {
    const char* name;
    std::map<std::uint16_t, bool> free;
    std::map<std::uint16_t, std::vector<PortListener>> listening;
    std::optional<std::uint16_t> file_port;
    ServerPortChoice want;
    std::vector<std::string> probes;
  };
  const std::vector<PortListener> other{{kOther, 9}};
  const std::vector<PortListener> mine{{kMe, 8}};
  // A port is usable when no other account's listener shows on it and either
  // ours does or it is free to bind: the owner check reads the same listeners.
  const std::vector<std::string> trio_4590{"listeners 4590", "free 4590",      "listeners 4591",
                                           "free 4591",      "listeners 4594", "free 4594"};
  // Appends b to a copy of a, so a case's expected log can be a prefix plus the shared 4590
  // sequence.
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In "ours on a candidate", 4590 and 4594 carry only our listener and pass without a free test.
  // 4591 has no listener and must be free to bind.
  Case cases[] = {
      {"4580 free: default whatever the file says",
       {{4580, true}},
       {},
       4600,
       {0, 0, 0},
       {"listeners 4580", "free 4580"}},
      {"4580 ours", {}, {{4580, mine}}, std::nullopt, {2, 0, 0}, {"listeners 4580", "free 4580"}},
      {"4580 free with only ours showing: default",
       {{4580, true}},
       {{4580, mine}},
       std::nullopt,
       {0, 0, 0},
       {"listeners 4580", "free 4580"}},
      {"4580 mixed owners is not ours",
       {{4590, true}, {4591, true}, {4594, true}},
       {{4580, {{kMe, 8}, {kOther, 9}}}},
       std::nullopt,
       {1, 4590, 4591},
       then({"listeners 4580"}, trio_4590)},
      {"4580 free to bind beside another user's listener: the owner check would refuse ours there",
       {{4580, true}, {4590, true}, {4591, true}, {4594, true}},
       {{4580, other}},
       std::nullopt,
       {1, 4590, 4591},
       then({"listeners 4580"}, trio_4590)},
      {"listeners silent twice: alternate chosen",
       {{4590, true}, {4591, true}, {4594, true}},
       {},
       std::nullopt,
       {1, 4590, 4591},
       then({"listeners 4580", "free 4580", "sleep 500", "listeners 4580"}, trio_4590)},
      {"file port tried first",
       {{4700, true}, {4701, true}, {4704, true}},
       {{4580, other}},
       4700,
       {1, 4700, 4701},
       {"listeners 4580", "listeners 4700", "free 4700", "listeners 4701", "free 4701", "listeners 4704", "free 4704"}},
      {"ours on a candidate counts as usable",
       {{4591, true}},
       {{4580, other}, {4590, mine}, {4594, mine}},
       std::nullopt,
       {1, 4590, 4591},
       {"listeners 4580", "listeners 4590", "listeners 4591", "free 4591", "listeners 4594"}},
      {"candidate free to bind beside another user's listener: skipped",
       {{4590, true}, {4600, true}, {4601, true}, {4604, true}},
       {{4580, other}, {4590, other}},
       std::nullopt,
       {1, 4600, 4601},
       {"listeners 4580", "listeners 4590", "listeners 4600", "free 4600", "listeners 4601", "free 4601",
        "listeners 4604", "free 4604"}},
      {"P+1 held by another: skipped; P+2, P+3 never tested",
       {{4590, true}, {4594, true}, {4600, true}, {4601, true}, {4604, true}},
       {{4580, other}, {4591, other}},
       std::nullopt,
       {1, 4600, 4601},
       {"listeners 4580", "listeners 4590", "free 4590", "listeners 4591", "listeners 4600", "free 4600",
        "listeners 4601", "free 4601", "listeners 4604", "free 4604"}},
  };
  for (auto& c : cases) {
    FakeProbes probes;
    probes.free = c.free;
    probes.listening = c.listening;
    EXPECT_EQ(choose_server_ports_with(probes, c.file_port, kMe), c.want) << c.name;
    EXPECT_EQ(probes.log, c.probes) << c.name;
  }
}

// None of these file ports is tried: entry 0 is the 4580 lookup, and entry 1 already goes to the
// first fixed candidate, 4590.
TEST(ChoosePorts, FilePortOutsideTheAlternateRangeIsSkipped) {
  for (std::uint16_t file_port : {1023, 65532, 4580}) {
    FakeProbes probes;
    probes.listening[4580] = {{kOther, 9}};
    probes.free = {{4590, true}, {4591, true}, {4594, true}};
    EXPECT_EQ(choose_server_ports_with(probes, file_port, kMe), (ServerPortChoice{1, 4590, 4591})) << file_port;
    EXPECT_EQ(probes.log[1], "listeners 4590") << file_port;
  }
}

// With nothing usable, the value-initialised choice comes back: kDefault, with no port settings.
TEST(ChoosePorts, AllCandidatesFailingGivesDefault) {
  FakeProbes probes;
  probes.listening[4580] = {{kOther, 9}};
  EXPECT_EQ(choose_server_ports_with(probes, 4700, kMe), ServerPortChoice{});
  // Each candidate stops at its first failed test: file port plus eight fixed ones.
  EXPECT_EQ(std::count(probes.log.begin(), probes.log.end(), "free 4660"), 1);
  // Trace: one entry for 4580, then "listeners" and a failed "free" for each of the nine
  // candidates.
  EXPECT_EQ(probes.log.size(), 1u + 9u * 2u);
}

// Without a port file, only 4580 is asked, and it counts as ours when all its listeners have this
// uid. An untrusted or unparsable port file gives {false, 0} even with ours on 4580. A file naming
// 4580 accepts any process of ours. Any other port needs exactly one listener, with this uid,
// whose socket inode is held by the file's pid.
TEST(LookUp, PortFileAndListeners) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool exists;
    std::map<std::uint16_t, std::vector<PortListener>> listening;
    std::pair<bool, std::uint16_t> want;
  } cases[] = {
      {"no file: ours on 4580", std::nullopt, false, {{4580, {{kMe, 1}}}}, {true, 4580}},
      {"no file: other on 4580", std::nullopt, false, {{4580, {{kOther, 1}}}}, {false, 4580}},
      {"no file: nobody", std::nullopt, false, {}, {false, 4580}},
      {"untrusted file hides ours on 4580", std::nullopt, true, {{4580, {{kMe, 1}}}}, {false, 0}},
      {"unparsable file", "{", true, {{4580, {{kMe, 1}}}}, {false, 0}},
      {"file 4580, any process", R"({"port":4580,"pid":5})", true, {{4580, {{kMe, 1}, {kMe, 2}}}}, {true, 4580}},
      {"file 4600, one listener held by its pid", R"({"port":4600,"pid":5})", true, {{4600, {{kMe, 50}}}},
       {true, 4600}},
      {"file 4600, listener held by another pid", R"({"port":4600,"pid":5})", true, {{4600, {{kMe, 60}}}},
       {false, 4600}},
      {"file 4600, other uid", R"({"port":4600,"pid":5})", true, {{4600, {{kOther, 50}}}}, {false, 4600}},
      {"file 4600, two listeners", R"({"port":4600,"pid":5})", true, {{4600, {{kMe, 50}, {kMe, 51}}}},
       {false, 4600}},
      {"file 4600, nobody", R"({"port":4600,"pid":5})", true, {}, {false, 4600}},
  };
  for (const auto& c : cases) {
    FakeProbes probes;
    probes.listening = c.listening;
    // Pid 5, the pid in the file texts, holds inode 50. Inode 60 belongs to pid 6, another process
    // of the same user.
    probes.held = {{5, 50}, {6, 60}};
    EXPECT_EQ(look_up_server_port(probes, c.text, c.exists, kMe), c.want) << c.name;
  }
}

// Letters joined to the port, a space or newline in the path, or a port above 65535 make the URL
// fail.
TEST(ServerUrls, AbsoluteUrlCheck) {
  EXPECT_TRUE(is_absolute_server_url("http://127.0.0.1:4580/?app=1"));
  EXPECT_TRUE(is_absolute_server_url("http://127.0.0.1:4600"));
  EXPECT_TRUE(is_absolute_server_url("http://127.0.0.1:4600#x"));
  EXPECT_FALSE(is_absolute_server_url("http://127.0.0.1:4580card"));
  EXPECT_FALSE(is_absolute_server_url("http://127.0.0.1:4580/a b"));
  EXPECT_FALSE(is_absolute_server_url("http://127.0.0.1:4580/a\nb"));
  EXPECT_FALSE(is_absolute_server_url("http://127.0.0.1:99999/"));
}

}  // namespace
}  // namespace pelorin::desktop
