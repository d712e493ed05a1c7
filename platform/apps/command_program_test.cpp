#include "platform/apps/command_program.h"

#include <glib.h>

#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace pelorin::apps {
namespace {

// What GLib's parser of the whole line takes for the program.
std::optional<std::string> parsed_program(const std::string& line) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> args(argv, &g_strfreev);
  return std::string(args.get()[0]);
}

TEST(CommandProgram, FirstWordWithQuotesAndEscapesUndone) {
  const struct {
    const char* line;
    std::optional<std::string> program;
  } cases[] = {
      {"xmessage a a a", "xmessage"},
      {"  \t/usr/bin/true %U", "/usr/bin/true"},
      {"\"/opt/my bin/run\" %U", "/opt/my bin/run"},
      {"'/opt/my bin/run' x", "/opt/my bin/run"},
      {"/opt/my\\ bin/run", "/opt/my bin/run"},
      {"a\"b c\"'d e'f g", "ab cd ef"},
      {"\"a\\\"b\\\\\" c", "a\"b\\"},
      {"\"a\\x\" c", "a\\x"},
      {"'a\\' c", "a\\"},
      {"a\\\nb c", "ab"},
      {"'' x", ""},
      {"\nrun", "run"},
      {"a#b c", "a#b"},
      {"# comment\nrun x", "run"},
      {"a\\ #c\nb d", "a b"},
      // Whatever comes after the first word, the line is refused as the parser refuses it.
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"# only a comment", std::nullopt},
      {"run #", std::nullopt},
      {"run \"open", std::nullopt},
      {"run 'open", std::nullopt},
      {"run a\\", std::nullopt},
      {"\"run", std::nullopt},
      {"run \"a\\\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_program(c.line), c.program) << c.line;
    EXPECT_EQ(parsed_program(c.line), c.program) << c.line << " (GLib)";
  }
}

// Every line of up to five characters of those the parser treats apart, and
// random longer ones, give what GLib's parser of the whole line gives.
TEST(CommandProgram, AsGlibParsesTheWholeLine) {
  const std::string alphabet = "a \t\n'\"\\#";
  std::vector<std::string> lines{""};
  for (std::size_t from = 0, to = 1; lines.back().size() < 5; from = to, to = lines.size()) {
    for (std::size_t i = from; i < to; ++i) {
      for (char c : alphabet) lines.push_back(lines[i] + c);
    }
  }
  std::mt19937 random(43);
  for (int n = 0; n < 20000; ++n) {
    std::string line(6 + random() % 20, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    lines.push_back(line);
  }
  int differences = 0;
  for (const auto& line : lines) {
    if (command_program(line) != parsed_program(line) && ++differences <= 10) {
      ADD_FAILURE() << "differs on " << ::testing::PrintToString(line);
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace pelorin::apps
