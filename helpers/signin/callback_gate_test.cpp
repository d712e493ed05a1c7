#include "helpers/signin/callback_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::signin {
namespace {

using Opener = CallbackGate::Opener;
using Refusal = CallbackGate::Refusal;

// One event the window passes on. Page 0 is the sign-in page; each `popup`
// step adds the next page, opened from `page`.
struct Step {
  enum { popup, report, input, replaced, callback } op;
  CallbackGate::PageId page = 0;
  Opener opener = Opener::top_level;
  bool own_site = false;
  const char* site = nullptr;
};

// The user's input in a frame of `page`: of its top document's site, or of another.
Step own_input(CallbackGate::PageId page) { return {Step::input, page, Opener::top_level, true}; }
Step foreign_input(CallbackGate::PageId page) { return {Step::input, page, Opener::top_level, false}; }
// `page`'s top frame committed a document of `site`.
Step replaced(CallbackGate::PageId page, const char* site) {
  return {Step::replaced, page, Opener::top_level, false, site};
}

TEST(CallbackGate, WhichCallbacksEndTheSignin) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> ends;  // the callback that ends the sign-in, if any
    std::optional<Refusal> refused;   // why the first refused callback was refused
  };
  const Case cases[] = {
      {"the sign-in page's own callback", {{Step::callback, 0}}, "cb0", {}},
      {"a pop-up the top-level document opened", {{Step::popup, 0}, {Step::report, 1}, {Step::callback, 1}}, "cb1", {}},
      {"a pop-up's callback waits for the report on its opener",
       {{Step::popup, 0}, {Step::callback, 1}, {Step::report, 1}},
       "cb1",
       {}},
      {"a pop-up that a frame opened",
       {{Step::popup, 0}, {Step::callback, 1}, {Step::report, 1, Opener::frame}},
       {},
       Refusal::popup_of_frame},
      {"a pop-up without an opener (a link to a new window)",
       {{Step::popup, 0}, {Step::report, 1, Opener::none}, {Step::callback, 1}},
       {},
       Refusal::popup_without_opener},
      {"only a pop-up's first report counts",
       {{Step::popup, 0}, {Step::report, 1, Opener::frame}, {Step::report, 1}, {Step::callback, 1}},
       {},
       Refusal::popup_of_frame},
      {"a pop-up opened by a pop-up that a frame opened",
       {{Step::popup, 0}, {Step::report, 1, Opener::frame}, {Step::popup, 1}, {Step::report, 2}, {Step::callback, 2}},
       {},
       Refusal::popup_of_frame},
      {"a pop-up of a pop-up waits for both reports",
       {{Step::popup, 0}, {Step::popup, 1}, {Step::callback, 2}, {Step::report, 2}, {Step::report, 1}},
       "cb2",
       {}},
      {"after input in a frame of another site, the page's own callback",
       {foreign_input(0), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"input in a frame of another site drops a callback that waits",
       {{Step::popup, 0}, {Step::callback, 1}, foreign_input(0), {Step::report, 1}},
       {},
       Refusal::foreign_input},
      // The page's own flows: frames of its site, and the user back in the page.
      {"input in the page or a frame of its site", {own_input(0), {Step::callback, 0}}, "cb0", {}},
      {"input in a frame of another site, then in the page itself",
       {foreign_input(0), own_input(0), {Step::callback, 0}},
       "cb0",
       {}},
      {"input in the page's own pop-up is input in the page itself",
       {{Step::popup, 0}, {Step::report, 1}, foreign_input(0), own_input(1), {Step::callback, 0}},
       "cb0",
       {}},
      {"input in a pop-up that a frame opened is not",
       {{Step::popup, 0}, {Step::report, 1, Opener::frame}, foreign_input(0), own_input(1), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"input in a pop-up that has not reported is not",
       {{Step::popup, 0}, foreign_input(0), own_input(1), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"input in a frame of another site again after the page's",
       {foreign_input(0), own_input(0), foreign_input(0), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"the top document replaced by one of its site",
       {replaced(0, "https://a.test"), foreign_input(0), replaced(0, "https://a.test"), {Step::callback, 0}},
       "cb0",
       {}},
      {"the top document replaced by one of another site",
       {replaced(0, "https://a.test"), foreign_input(0), replaced(0, "https://b.test"), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"the first document, or one without a site, lifts nothing",
       {foreign_input(0),
        replaced(0, "https://a.test"),
        replaced(0, nullptr),
        replaced(0, nullptr),
        {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"another page's document replaced",
       {{Step::popup, 0},
        {Step::report, 1},
        replaced(0, "https://a.test"),
        replaced(1, "https://a.test"),
        foreign_input(0),
        replaced(1, "https://a.test"),
        {Step::callback, 1}},
       {},
       Refusal::foreign_input},
  };
  for (const auto& c : cases) {
    CallbackGate gate;
    gate.add_signin_page();
    std::optional<std::string> ends;
    std::optional<Refusal> refused;
    for (const Step& step : c.steps) {
      CallbackGate::Verdict now;
      switch (step.op) {
        case Step::popup:
          gate.add_popup(step.page);
          break;
        case Step::report:
          now = gate.opener_reported(step.page, step.opener);
          break;
        case Step::input:
          now = gate.user_input(step.page, step.own_site);
          break;
        case Step::replaced:
          gate.document_replaced(step.page, step.site ? std::optional<std::string>(step.site) : std::nullopt);
          break;
        case Step::callback:
          now = gate.callback_loaded(step.page, "cb" + std::to_string(step.page));
          break;
      }
      if (now.ends && !ends) ends = now.ends;
      if (now.refused && !refused) refused = now.refused;
    }
    EXPECT_EQ(ends, c.ends) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::signin
