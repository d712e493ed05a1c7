/*
 * Drives `screen_test_main` over in-memory streams or pipes and checks the JSON lines it prints.
 * One test compares a whole output line, and a table of cases checks single values through JSON
 * pointers into the last printed object. Further tests cover the alternate screen's separate
 * cursor, stopping at invalid UTF-8, and answering each line before the next one is written.
 */
#include "broker/screen/screen_test_mode.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelorin::screen {
namespace {

// Runs the test mode over `input` and returns what it printed.
std::string run(const std::string& input) {
  // `input` outlives the stream because it is this function's parameter.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* buf = nullptr;
  std::size_t len = 0;
  // `buf` and `len` are valid only after `fclose(out)`, so they are read after it.
  std::FILE* out = open_memstream(&buf, &len);
  EXPECT_EQ(screen_test_main(in, out), 0);
  std::fclose(in);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

std::vector<nlohmann::json> run_lines(const std::string& input) {
  std::vector<nlohmann::json> out;
  std::string text = run(input);
  std::size_t start = 0;
  // Splits at each newline; leftover text after the last newline fails the check below.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  return out;
}

TEST(ScreenTestMode, PrintsTheSnapAndDumpInOrder) {
  // The first line's snap finds no screen, so only one object is printed.
  EXPECT_EQ(run("{\"snap\":true}\n{\"cols\":10,\"rows\":3,\"w\":\"414243\",\"snap\":true}\n"),
            "{\"snap\":\"ABC\",\"cols\":10,\"rows\":3,\"dump\":{\"history\":[],\"historyWraps\":[],"
            "\"normal\":[\"ABC\",\"\",\"\"],\"alt\":null,\"cursor\":[3,0],\"normalCursor\":[3,0],\"origin\":false}}\n");
}

TEST(ScreenTestMode, HandlesItsInputKeyByKey) {
  struct Case {
    const char* name;
    std::string input;
    const char* pointer;  // into the last printed object
    nlohmann::json expected;
  };
  // Prefix that makes a 10 by 3 screen for most cases.
  const std::string screen = "{\"cols\":10,\"rows\":3}\n";
  const Case cases[] = {
      {"one digit feeds nothing", screen + "{\"w\":\"4\",\"snap\":true}\n", "/dump/normal/0", ""},
      {"pairs that are not hex are skipped", screen + "{\"w\":\"4z41\",\"snap\":true}\n", "/dump/normal/0", "A"},
      {"upper and lower case hex", screen + "{\"w\":\"4a4A\",\"snap\":true}\n", "/dump/normal/0", "JJ"},
      {"resize with wrong types uses 80 by 24", screen + "{\"r\":[\"x\",null],\"snap\":true}\n", "/cols", 80},
      {"resize with one element", screen + "{\"r\":[30],\"snap\":true}\n", "/rows", 24},
      {"resize that is not an array is ignored", screen + "{\"r\":5,\"snap\":true}\n", "/cols", 10},
      {"wrap pending shows as the column after the last", screen + "{\"w\":\"41424344454647484950\",\"snap\":true}\n",
       "/dump/cursor", {10, 0}},
      {"a line that is not JSON changes nothing", screen + "{\"w\":\"41\"}\nnot json\n{\"w\":\"42\",\"snap\":true}\n",
       "/dump/normal/0", "AB"},
      {"a fractional size makes no screen", "{\"cols\":10.0,\"rows\":3,\"snap\":true}\n" + screen +
       "{\"snap\":true}\n", "/cols", 10},
      {"carriage return before the newline", screen + "{\"w\":\"41\",\"snap\":true}\r\n", "/dump/normal/0", "A"},
      {"last line without a newline", screen + "{\"w\":\"41\",\"snap\":true}", "/dump/normal/0", "A"},
      {"zero columns become one", "{\"cols\":0,\"rows\":0,\"snap\":true}\n", "/cols", 1},
      {"huge sizes are bounded", "{\"cols\":99999,\"rows\":5000,\"snap\":true}\n", "/rows", 1000},
      {"huge resize is bounded", screen + "{\"r\":[99999,0],\"snap\":true}\n", "/cols", 2000},
      {"origin mode", screen + "{\"w\":\"1b5b3f3668\",\"snap\":true}\n", "/dump/origin", true},
      {"history lines and wraps", "{\"cols\":4,\"rows\":2}\n{\"w\":\"61626364650d0a660d0a67\",\"snap\":true}\n",
       "/dump/historyWraps", {true, false}},
  };
  for (const auto& c : cases) {
    auto lines = run_lines(c.input);
    ASSERT_FALSE(lines.empty()) << c.name;
    // Only the last printed object is checked, at the case's pointer.
    EXPECT_EQ(lines.back().at(nlohmann::json::json_pointer(c.pointer)), c.expected) << c.name;
  }
}

TEST(ScreenTestMode, AlternateScreenHasItsOwnCursor) {
  auto lines = run_lines(
      "{\"cols\":10,\"rows\":3,\"w\":\"4142\"}\n"
      "{\"w\":\"1b5b3f3130343968\" ,\"snap\":true}\n"  // ESC [ ? 1049 h
      "{\"w\":\"1b5b333b3548\",\"snap\":true}\n"       // ESC [ 3 ; 5 H
      "{\"w\":\"1b5b3f313034396c\",\"snap\":true}\n");  // ESC [ ? 1049 l
  // Four lines are written, but the first has no "snap", so three answers are printed.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["dump"]["alt"], nlohmann::json({"", "", ""}));
  // Zero-based [col, line] for row 3, column 5, while the primary cursor stays after "AB".
  EXPECT_EQ(lines[1]["dump"]["cursor"], nlohmann::json({4, 2}));
  EXPECT_EQ(lines[1]["dump"]["normalCursor"], nlohmann::json({2, 0}));
  EXPECT_EQ(lines[1]["dump"]["normal"][0], "AB");
  // After leaving the alternate screen, "alt" is null and the cursor is the primary one again.
  EXPECT_TRUE(lines[2]["dump"]["alt"].is_null());
  EXPECT_EQ(lines[2]["dump"]["cursor"], nlohmann::json({2, 0}));
}

TEST(ScreenTestMode, InvalidUtf8EndsTheInput) {
  auto lines = run_lines("{\"cols\":10,\"rows\":3,\"snap\":true}\n\xff\n{\"snap\":true}\n");
  // The valid first line is answered, and nothing after the invalid byte is run.
  EXPECT_EQ(lines.size(), 1u);
}

TEST(ScreenTestMode, AnswersEachLineBeforeTheNextArrives) {
  // A driver on pipes writes one line and waits for its answer with the input still open.
  int in_pipe[2], out_pipe[2];
  // Pipes keep the input open, so an answer can only arrive if each one is flushed.
  ASSERT_EQ(::pipe(in_pipe), 0);
  ASSERT_EQ(::pipe(out_pipe), 0);
  std::FILE* in = ::fdopen(in_pipe[0], "r");
  std::FILE* out = ::fdopen(out_pipe[1], "w");
  std::thread mode([&] { screen_test_main(in, out); });
  auto ask = [&](std::string_view line) {
    EXPECT_EQ(::write(in_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    pollfd p{out_pipe[0], POLLIN, 0};
    // Waits up to ten seconds for an answer.
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "no answer to " << line;
    char buf[4096];
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    // A single read is taken to hold the whole answer; parsing without exceptions yields a
    // discarded value, so a bad answer fails the comparison instead of throwing.
    return nlohmann::json::parse(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), nullptr, false);
  };
  EXPECT_EQ(ask("{\"cols\":10,\"rows\":3,\"w\":\"41\",\"snap\":true}\n")["snap"], "A");
  EXPECT_EQ(ask("{\"w\":\"42\",\"snap\":true}\n")["snap"], "AB");
  ::close(in_pipe[1]);
  // The thread ends once closing the write end gives it end of file.
  mode.join();
  std::fclose(in);
  std::fclose(out);
  ::close(out_pipe[0]);
}

}  // namespace
}  // namespace pelorin::screen
