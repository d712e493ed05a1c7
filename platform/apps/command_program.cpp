#include "platform/apps/command_program.h"

#include <glib.h>

#include <cstring>
#include <memory>

namespace pelorin::apps {

// The same walk as GLib's tokenizer: outside quotes, blanks end a word, a
// newline ends one too, a backslash takes the next character with it (a
// backslash and a newline vanish), a quote runs to its closing quote (in
// double quotes a backslash takes the next character with it, so a quote after
// an odd run of backslashes does not close), and '#' first on the line or
// after a space or newline starts a comment that runs to the next newline, the
// newline with it ('#' last on the line is an open comment, an error). Only the
// first word is kept, as written, for GLib's unquoting; once it has ended,
// blanks no longer matter, and runs of characters that change nothing are
// passed over whole.
std::optional<std::string> command_program(const std::string& command_line) {
  const char* const line = command_line.c_str();
  const char* p = line;
  std::string first;  // the first word as written
  bool in_first = false;
  bool first_ended = false;
  const auto take = [&](const char* from, std::size_t n) {
    if (first_ended || n == 0) return;
    first.append(from, n);
    in_first = true;
  };
  while (*p) {
    // The characters that end a run: those with a meaning outside quotes.
    const std::size_t run = std::strcspn(p, first_ended ? "'\"\\#" : "'\"\\# \t\n");
    take(p, run);
    p += run;
    const char c = *p;
    if (c == '\0') break;
    if (c == ' ' || c == '\t' || c == '\n') {
      first_ended = in_first;
      ++p;
    } else if (c == '\\') {
      if (p[1] == '\0') return std::nullopt;
      if (p[1] != '\n') take(p, 2);
      p += 2;
    } else if (c == '#' && (p == line || p[-1] == ' ' || p[-1] == '\n')) {
      if (p[1] == '\0') return std::nullopt;
      p = std::strchr(p + 1, '\n');
      if (p == nullptr) break;
      ++p;
    } else if (c == '#') {
      take(p, 1);
      ++p;
    } else {  // a quote, taken with what it holds and its closing quote
      const char* q = p + 1;
      for (;;) {
        q += std::strcspn(q, c == '"' ? "\"\\" : "'");
        if (*q == '\0') return std::nullopt;
        if (*q == c) break;
        if (q[1] == '\0') return std::nullopt;  // a backslash last
        q += 2;
      }
      take(p, q + 1 - p);
      p = q + 1;
    }
  }
  if (!in_first) return std::nullopt;
  std::unique_ptr<char, decltype(&g_free)> unquoted(g_shell_unquote(first.c_str(), nullptr), &g_free);
  if (!unquoted) return std::nullopt;
  return std::string(unquoted.get());
}

}  // namespace pelorin::apps
