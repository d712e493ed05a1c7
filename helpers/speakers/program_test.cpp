/*
 * Tests run_program end to end over the fake meeting source, a fake clock and a temporary folder.
 * Each Rig writes the rules fixture into its folder, puts a program name before the arguments and
 * collects standard output and error in strings. Its host always reports a wall time of 1000 and
 * pid 77. The cases cover the trust-check modes, each way the rules can be unreadable, probe and
 * shape output, and a watch that is either untrusted or ended by its time limit.
 */
#include "helpers/speakers/program.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "helpers/common/fake_clock.h"
#include "helpers/speakers/fake_meeting_source.h"
#include "helpers/speakers/watch.h"
#include "testing/temp_dir.h"

namespace pelorin::speakers {
namespace {

using json::Json;
using testing::FakeMeetingSource;

struct Rig {
  Rig() {
    rules = (dir.path() / "rules.json").string();
    (void)files::publish_atomically(rules, dir.path() / "r.tmp", FakeMeetingSource::fixture("rules.json").dump(), 0600);
  }
  // The program name goes first, as in argv, so the flags follow it.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "app.pelorin.speakers");
    return run_program(args, host);
  }
  // None both when the file is missing and when it is not JSON, which lets a test assert that a
  // file was never written.
  std::optional<Json> file(const std::string& name) {
    auto text = files::read_all(dir.path() / name);
    return text ? json::parse(*text) : std::nullopt;
  }

  test_support::TempDir dir;
  std::string rules, out, err;
  FakeMeetingSource source{FakeMeetingSource::fixture("meeting.json")};
  helpers::FakeClock clock;
  // pid 77 is the value the status file is expected to carry.
  ProgramHost host{source, clock, [] { return std::int64_t{1000}; }, 77,
                   [this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; }};
};

TEST(ProgramTest, CheckModes) {
  struct Case {
    std::vector<std::string> args;
    bool trusted, prompted, written;
  };
  // --check takes priority over --watch, and a --out with no value writes nothing yet still exits
  // 0.
  const Case cases[] = {
      {{"--check", "--out", "OUT"}, true, false, true},
      {{"--prompt", "--out", "OUT"}, false, true, true},
      {{"--watch", "DIR", "--check", "--out", "OUT"}, true, false, true},  // the check, not the watch
      {{"--check", "--out"}, true, false, false},                          // no output file at all
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.source.tree->doc["trusted"] = c.trusted;
    std::vector<std::string> args;
    // Turns the tokens OUT and DIR into paths inside this rig's folder.
    for (const auto& a : c.args) args.push_back(a == "OUT" ? (rig.dir.path() / "out.json").string() : a == "DIR" ? rig.dir.path().string() : a);
    EXPECT_EQ(rig.run(args), 0);
    EXPECT_EQ(rig.source.prompted, c.prompted);
    EXPECT_EQ(rig.file("out.json"), c.written ? std::optional<Json>(Json{{"trusted", c.trusted}}) : std::nullopt);
    // None of these modes may create the watch's status file.
    EXPECT_FALSE(rig.file(kStatusName));
    // The check modes print nothing on either stream.
    EXPECT_EQ(rig.out + rig.err, "");
  }
}

TEST(ProgramTest, RulesAndModeErrors) {
  Rig rig;
  int files_made = 0;
  auto bad = [&](const std::string& content) {
    std::string path = (rig.dir.path() / ("bad" + std::to_string(++files_made) + ".json")).string();
    (void)files::publish_atomically(path, rig.dir.path() / "b.tmp", content, 0600);
    return path;
  };
  // Unreadable too: what is not a regular file (a FIFO nobody writes to, an
  // endless device, a folder) and a file over the size limit, though it is JSON.
  std::string fifo = (rig.dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Valid JSON whose size is the limit plus the twelve bytes of its braces and key, so only its
  // size refuses it.
  std::string large = bad(R"({"apps": [])" + std::string(kMaxRulesBytes, ' ') + "}");
  const std::vector<std::vector<std::string>> no_rules = {
      {"--probe"}, {"--probe", "--rules"}, {"--probe", "--rules", "/nonexistent/rules.json"},
      {"--probe", "--rules", bad("{nope")}, {"--probe", "--rules", bad("[1]")},
      {"--probe", "--rules", fifo}, {"--probe", "--rules", "/dev/zero"}, {"--probe", "--rules", rig.dir.path().string()},
      {"--probe", "--rules", large}};
  for (const auto& args : no_rules) {
    rig.err.clear();
    // Every unreadable rules path gives status 2 and the same one-line message.
    EXPECT_EQ(rig.run(args), 2);
    EXPECT_EQ(rig.err, "no rules\n");
  }
  rig.err.clear();
  // Rules with no mode, and --watch with no folder, both give status 2 without printing anything.
  EXPECT_EQ(rig.run({"--rules", rig.rules}), 2);
  EXPECT_EQ(rig.run({"--rules", rig.rules, "--watch"}), 2);
  EXPECT_EQ(rig.err + rig.out, "");
}

TEST(ProgramTest, ProbeAndShapeOutput) {
  Rig rig;
  EXPECT_EQ(rig.run({"--probe", "--rules", rig.rules}), 0);
  Json printed = *json::parse(rig.out);
  EXPECT_EQ(printed["apps"][0]["speaking"], Json({"Alice Example"}));
  EXPECT_NE(rig.out.find("\n  \""), std::string::npos);  // pretty-printed
  EXPECT_EQ(rig.out.back(), '\n');

  std::string out = (rig.dir.path() / "shape.json").string();
  EXPECT_EQ(rig.run({"--shape", "--rules", rig.rules, "--out", out}), 0);
  Json shape = *rig.file("shape.json");
  // A trusted shape report has exactly two top-level members, one of which is shape.
  EXPECT_EQ(shape.size(), 2u);
  EXPECT_TRUE(shape.contains("shape"));

  rig.source.tree->doc["trusted"] = false;
  EXPECT_EQ(rig.run({"--shape", "--rules", rig.rules, "--out", out}), 0);
  // Untrusted, the shape file holds only the trust answer.
  EXPECT_EQ(*rig.file("shape.json"), (Json{{"trusted", false}}));
}

TEST(ProgramTest, WatchUntrustedAndStopped) {
  Rig rig;
  rig.source.tree->doc["trusted"] = false;
  EXPECT_EQ(rig.run({"--rules", rig.rules, "--watch", rig.dir.path().string()}), 0);
  // An untrusted watch writes only its status, with the host's pid, and creates no events file.
  EXPECT_EQ(*rig.file(kStatusName), (Json{{"pid", 77}, {"trusted", false}}));
  EXPECT_FALSE(rig.file(kEventsName));

  Rig web;
  Json rules = FakeMeetingSource::fixture("rules.json");
  rules["apps"][0]["webContent"] = true;
  rules["pollMs"] = 3600 * 1000;  // the time limit ends the watch after a few ticks
  (void)files::publish_atomically(web.rules, web.dir.path() / "r.tmp", rules.dump(), 0600);
  bool watching = false;
  web.host.watching = [&](Speakers&) { watching = true; };
  EXPECT_EQ(web.run({"--rules", web.rules, "--watch", web.dir.path().string()}), 0);
  EXPECT_TRUE(watching);
  // The app with pid 10 is asked for manual accessibility and the switch, and then the switch is
  // turned back off, because the fake reported it off before.
  EXPECT_EQ(web.source.switch_log, (std::vector<std::string>{"10 manual", "10 on", "10 off"}));
}

}  // namespace
}  // namespace pelorin::speakers
