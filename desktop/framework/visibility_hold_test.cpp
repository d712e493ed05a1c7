/*
 * Checks VisibilityHold by driving it as a window would. A small Window model maps and unmaps
 * itself on show, hide, hold and release steps, and each case runs its steps from a given mapped
 * state. After every step a held window must be unmapped. At the end the hold must be over, and
 * both the mapped state and the last release result must match the case.
 */
#include "desktop/framework/visibility_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::framework {
namespace {

using Back = VisibilityHold::Back;

// A window as App drives it: mapped or not, its hold, and how its last release gave it back.
struct Window {
  bool mapped;
  VisibilityHold hold;
  Back back = Back::hidden;
  void apply(const std::string& op) {
    if (op == "show") {
      // A show maps the window only when take says to carry it out, which happens only while not
      // held.
      if (hold.take(true)) mapped = true;
    } else if (op == "hide") {
      // A hide unmaps at once either way, so the take result is not needed; while held, take still
      // records the hide as what to get back.
      hold.take(false);
      mapped = false;
    } else if (op == "hold") {
      // The mapped state is passed to hold before unmapping. In the other order, every hold would
      // record hidden.
      hold.hold(mapped);
      mapped = false;
    } else if (op == "release") {
      back = hold.release();
      // Both as_it_was and asked map the window again; hidden leaves the mapped state as it is.
      if (back != Back::hidden) mapped = true;
    } else {
      ADD_FAILURE() << "unknown step " << op;
    }
  }
};

TEST(VisibilityHold, AHeldWindowStaysUnmappedAndGetsBackWhatItHadAsChangedMeanwhile) {
  struct Case {
    const char* name;
    bool mapped;
    std::vector<std::string> steps;
    bool mapped_after;
    Back back;  // as the last release gave it back
  } cases[] = {
      {"shown when held: shown again as it was", true, {"hold", "release"}, true, Back::as_it_was},
      {"hidden when held: stays hidden", false, {"hold", "release"}, false, Back::hidden},
      {"held again by a later pass: still as it was", true, {"hold", "hold", "release"}, true, Back::as_it_was},
      {"a show queued before the hold counts when it ends", false, {"hold", "show", "release"}, true, Back::asked},
      {"a show asked while held is a request even when it was shown",
       true,
       {"hold", "show", "release"},
       true,
       Back::asked},
      {"a hide asked while held counts when it ends", true, {"hold", "hide", "release"}, false, Back::hidden},
      {"the last request wins", true, {"hold", "hide", "show", "hide", "release"}, false, Back::hidden},
      {"the last request wins: a show", true, {"hold", "hide", "show", "release"}, true, Back::asked},
      {"a request before a second hold still counts", false, {"hold", "show", "hold", "release"}, true, Back::asked},
      {"a request of an earlier hold does not",
       true,
       {"hold", "show", "release", "hold", "release"},
       true,
       Back::as_it_was},
      {"released twice: the second changes nothing", true, {"hold", "release", "hide", "release"}, false, Back::hidden},
      {"never held: release changes nothing", false, {"release"}, false, Back::hidden},
      {"after the hold, requests act at once", false, {"hold", "release", "show"}, true, Back::hidden},
  };
  for (const auto& c : cases) {
    // back starts as hidden, so a case with no release expects hidden.
    Window w{c.mapped, {}};
    for (const auto& step : c.steps) {
      w.apply(step);
      if (w.hold.held()) EXPECT_FALSE(w.mapped) << c.name << ": mapped while held, after " << step;
    }
    EXPECT_EQ(w.mapped, c.mapped_after) << c.name;
    EXPECT_EQ(w.back, c.back) << c.name;
    EXPECT_FALSE(w.hold.held()) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::framework
