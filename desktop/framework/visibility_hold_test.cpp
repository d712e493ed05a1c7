#include "desktop/framework/visibility_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::framework {
namespace {

// A window as App drives it: mapped or not, and its hold.
struct Window {
  bool mapped;
  VisibilityHold hold;
  void apply(const std::string& op) {
    if (op == "show") {
      if (hold.take(true)) mapped = true;
    } else if (op == "hide") {
      hold.take(false);
      mapped = false;
    } else if (op == "hold") {
      hold.hold(mapped);
      mapped = false;
    } else if (op == "release") {
      if (hold.release().value_or(false)) mapped = true;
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
  } cases[] = {
      {"shown when held: shown again", true, {"hold", "release"}, true},
      {"hidden when held: stays hidden", false, {"hold", "release"}, false},
      {"held again by a later pass: still shown again", true, {"hold", "hold", "release"}, true},
      {"a show queued before the hold counts when it ends", false, {"hold", "show", "release"}, true},
      {"a hide asked while held counts when it ends", true, {"hold", "hide", "release"}, false},
      {"the last request wins", true, {"hold", "hide", "show", "hide", "release"}, false},
      {"released twice: the second changes nothing", true, {"hold", "release", "hide", "release"}, false},
      {"never held: release changes nothing", false, {"release"}, false},
      {"after the hold, requests act at once", false, {"hold", "release", "show"}, true},
  };
  for (const auto& c : cases) {
    Window w{c.mapped, {}};
    for (const auto& step : c.steps) {
      w.apply(step);
      if (w.hold.held()) EXPECT_FALSE(w.mapped) << c.name << ": mapped while held, after " << step;
    }
    EXPECT_EQ(w.mapped, c.mapped_after) << c.name;
    EXPECT_FALSE(w.hold.held()) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::framework
