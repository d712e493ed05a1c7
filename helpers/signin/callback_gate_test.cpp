#include "helpers/signin/callback_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::signin {
namespace {

using Opener = CallbackGate::Opener;

// One event the window passes on. Page 0 is the sign-in page; each `popup`
// step adds the next page, opened from `page`.
struct Step {
  enum { popup, report, input, callback } op;
  CallbackGate::PageId page = 0;
  Opener opener = Opener::top_level;
};

TEST(CallbackGate, WhichCallbacksEndTheSignin) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> ends;  // the callback that ends the sign-in, if any
  };
  const Case cases[] = {
      {"the sign-in page's own callback", {{Step::callback, 0}}, "cb0"},
      {"a pop-up the top-level document opened", {{Step::popup, 0}, {Step::report, 1}, {Step::callback, 1}}, "cb1"},
      {"a pop-up's callback waits for the report on its opener",
       {{Step::popup, 0}, {Step::callback, 1}, {Step::report, 1}},
       "cb1"},
      {"a pop-up that a frame opened", {{Step::popup, 0}, {Step::callback, 1}, {Step::report, 1, Opener::frame}}, {}},
      {"a pop-up without an opener (a link to a new window)",
       {{Step::popup, 0}, {Step::report, 1, Opener::none}, {Step::callback, 1}},
       {}},
      {"only a pop-up's first report counts",
       {{Step::popup, 0}, {Step::report, 1, Opener::frame}, {Step::report, 1}, {Step::callback, 1}},
       {}},
      {"a pop-up opened by a pop-up that a frame opened",
       {{Step::popup, 0}, {Step::report, 1, Opener::frame}, {Step::popup, 1}, {Step::report, 2}, {Step::callback, 2}},
       {}},
      {"a pop-up of a pop-up waits for both reports",
       {{Step::popup, 0}, {Step::popup, 1}, {Step::callback, 2}, {Step::report, 2}, {Step::report, 1}},
       "cb2"},
      {"after input in a frame, the page's own callback", {{Step::input}, {Step::callback, 0}}, {}},
      {"input in a frame drops a callback that waits",
       {{Step::popup, 0}, {Step::callback, 1}, {Step::input}, {Step::report, 1}},
       {}},
  };
  for (const auto& c : cases) {
    CallbackGate gate;
    gate.add_signin_page();
    std::optional<std::string> ends;
    for (const Step& step : c.steps) {
      std::optional<std::string> now;
      switch (step.op) {
        case Step::popup:
          gate.add_popup(step.page);
          break;
        case Step::report:
          now = gate.opener_reported(step.page, step.opener);
          break;
        case Step::input:
          gate.frame_input();
          break;
        case Step::callback:
          now = gate.callback_loaded(step.page, "cb" + std::to_string(step.page));
          break;
      }
      if (now && !ends) ends = now;
    }
    EXPECT_EQ(ends, c.ends) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::signin
