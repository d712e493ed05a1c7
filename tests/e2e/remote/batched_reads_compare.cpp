// Walks the accessibility tree of one process twice, once with each element's
// values read by its own calls and once through the batched reads, and
// compares every value a walk can ask for. Prints {"elements":N} and exits 0
// when both agree; prints the first difference and exits 1 otherwise.
// Usage: pelorin-batched-reads-compare <pid>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atspi/atspi_source.h"
#include "tests/e2e/remote/per_call_reads.h"

namespace {

using namespace pelorin;

// Writes one line per element in depth-first pre-order. The path is the dotted chain of child
// indices, so "0.2.1" is the second child of the third child of window 0. Every read appears in a
// fixed order, and an absent value is spelled "none", so the two walks produce lines that compare
// as plain strings.
void dump(ax::Element& e, const std::string& path, std::vector<std::string>& out) {
  std::ostringstream line;
  line << path;
  for (const char* a : {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXHelp", "AXPlaceholderValue",
                        "AXDOMClassList", "AXIdentifier", "AXRoleDescription"}) {
    auto t = e.text(a);
    line << " " << a << "=" << (t ? "'" + *t + "'" : "none");
  }
  if (auto v = e.value()) {
    if (auto* s = std::get_if<std::string>(&*v)) line << " value='" << *s << "'";
    else line << " value=" << std::get<double>(*v);
  } else {
    line << " value=none";
  }
  // Three states: yes, no, and none for an unreadable state.
  auto flag = [](std::optional<bool> b) { return b ? (*b ? "yes" : "no") : "none"; };
  line << " enabled=" << flag(e.enabled()) << " focused=" << flag(e.focused());
  if (auto p = e.position()) line << " at=" << p->x << "," << p->y;
  if (auto s = e.size()) line << " size=" << s->w << "x" << s->h;
  // An unknown pid prints as 0.
  line << " pid=" << e.pid().value_or(0);
  auto label = e.title_element();
  // The label element is described only by its role, so the comparison does not recurse into it.
  line << " label=" << (label ? label->text("AXRole").value_or("?") : "none");
  auto kids = e.children();
  line << " children=" << (kids ? std::to_string(kids->size()) : "none");
  out.push_back(line.str());
  // Null children are skipped, but the indices of the rest keep their positions, so paths stay
  // aligned between the walks.
  if (!kids) return;
  for (std::size_t i = 0; i < kids->size(); ++i) {
    if ((*kids)[i]) dump(*(*kids)[i], path + "." + std::to_string(i), out);
  }
}

std::vector<std::string> walk(const std::optional<std::vector<ax::ElementPtr>>& windows) {
  std::vector<std::string> out;
  if (!windows) return out;
  for (std::size_t i = 0; i < windows->size(); ++i) {
    if ((*windows)[i]) dump(*(*windows)[i], std::to_string(i), out);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means usage or AT-SPI start-up failed, kept apart from 1, which means the walks
  // differ. A non-numeric pid becomes 0.
  if (argc < 2 || !testing::start_per_call_reads()) return 2;
  auto pid = static_cast<std::int32_t>(std::atoi(argv[1]));
  atspi::AtspiSource batched;
  auto expected = walk(testing::per_call_windows(pid));
  auto got = walk(batched.windows_of(pid));
  // An empty per-call walk counts as failure, so a missing process cannot pass as agreement.
  if (expected.empty()) {
    std::printf("{\"error\":\"no elements\"}\n");
    return 1;
  }
  // Runs to the longer list and fills the gaps with "(missing)", so an extra or lost element is
  // reported as a difference.
  for (std::size_t i = 0; i < expected.size() || i < got.size(); ++i) {
    std::string a = i < expected.size() ? expected[i] : "(missing)";
    std::string b = i < got.size() ? got[i] : "(missing)";
    if (a != b) {
      std::printf("per call: %s\nbatched:  %s\n", a.c_str(), b.c_str());
      return 1;
    }
  }
  std::printf("{\"elements\":%zu}\n", expected.size());
  return 0;
}
