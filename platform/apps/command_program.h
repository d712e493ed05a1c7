// The program a desktop file's Exec line runs: its first word, taken as GLib's
// shell-style parser (g_shell_parse_argv, which GIO runs on the line) takes
// argv[0], without splitting the rest. That parser makes a string of every
// word, so a line of hundreds of thousands of words cost seconds for each file;
// the rest of the line is only walked here, for the errors that make the
// parser refuse the whole line.
#pragma once

#include <optional>
#include <string>

namespace pelorin::apps {

// The first word of `command_line` with its quotes and escapes undone, as
// g_shell_parse_argv's argv[0]; none where that parser fails: a quote left
// open, a line that ends in a backslash, or no word at all (empty, blanks or a
// comment only). Like that parser, it reads the line up to its first NUL byte.
std::optional<std::string> command_program(const std::string& command_line);

}  // namespace pelorin::apps
