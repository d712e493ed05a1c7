#include "helpers/signin/callback_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::signin {
namespace {

using Opener = CallbackGate::Opener;
using Refusal = CallbackGate::Refusal;

constexpr char kSiteA[] = "https://a.test";
constexpr char kSiteB[] = "https://b.test";
constexpr char kProvider[] = "https://a.test/provider?code=1";
// A page of the page's site that passes the code it is given on to the callback.
constexpr char kBounce[] = "https://a.test/bounce?code=2";

// One event the window passes on. Page 0 is the sign-in page; each `popup`
// step adds the next page, opened from `page`.
struct Step {
  enum { popup, report, input, frame, chosen, focus, announced, requested, started, replaced, loaded, callback } op;
  CallbackGate::PageId page = 0;
  Opener opener = Opener::top_level;
  bool own_site = false;
  // The top document's site (input, replaced) or an address (announced, requested, started).
  const char* text = nullptr;
  // A navigation asked for with the user's gesture.
  bool gesture = false;
};

// The user's input in a frame of `page` while its top document was of
// `site`: in the page itself (or a frame of its site), or in a frame of
// another site.
Step own_input(CallbackGate::PageId page, const char* site = kSiteA) {
  return {Step::input, page, Opener::top_level, true, site};
}
Step foreign_input(CallbackGate::PageId page, const char* site = kSiteA) {
  return {Step::input, page, Opener::top_level, false, site};
}
// `page`'s top frame committed a document of `site`.
Step replaced(CallbackGate::PageId page, const char* site) {
  return {Step::replaced, page, Opener::top_level, false, site};
}
// A frame's document started in `page`: of its top document's site or of another.
Step frame(CallbackGate::PageId page, bool own_site) { return {Step::frame, page, Opener::top_level, own_site}; }
// A document of `site` that a frame of another site chose started in a frame of `page`.
Step chosen(CallbackGate::PageId page, const char* site = kSiteA) {
  return {Step::chosen, page, Opener::top_level, false, site};
}
// The page's script moved the focus into a frame of `page` that cannot be inspected.
Step focus(CallbackGate::PageId page) { return {Step::focus, page}; }
// `page`'s top document announced a navigation to `uri`; its top frame started loading `uri`.
Step announced(CallbackGate::PageId page, const char* uri) {
  return {Step::announced, page, Opener::top_level, false, uri};
}
// A frame asked to navigate to `uri`.
Step requested(const char* uri, bool gesture = false) {
  return {Step::requested, 0, Opener::top_level, false, uri, gesture};
}
Step started(CallbackGate::PageId page, const char* uri) {
  return {Step::started, page, Opener::top_level, false, uri};
}
// The top document with a frame of another site in it, then `before`; the
// frame sends the top to kBounce, which commits; then `after`.
std::vector<Step> sent_on(std::vector<Step> before, const std::vector<Step>& after) {
  before.insert(before.begin(), {started(0, "https://a.test/"), frame(0, false)});
  before.insert(before.end(), {started(0, kBounce), replaced(0, kSiteA)});
  before.insert(before.end(), after.begin(), after.end());
  return before;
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
       {foreign_input(0, nullptr),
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
      // The site that lifts a refusal is the one the page had when the input came.
      {"the frame's site in the top, then another document of it",
       {replaced(0, kSiteA), foreign_input(0), replaced(0, kSiteB), replaced(0, kSiteB), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"the user's input in a top document of the frame's site",
       {replaced(0, kSiteA), foreign_input(0), replaced(0, kSiteB), own_input(0, kSiteB), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"back on the page's site",
       {replaced(0, kSiteA), foreign_input(0), replaced(0, kSiteB), replaced(0, kSiteA), {Step::callback, 0}},
       "cb0",
       {}},
      {"the user's input back on the page's site",
       {foreign_input(0), replaced(0, kSiteB), own_input(0, kSiteB), own_input(0, kSiteA), {Step::callback, 0}},
       "cb0",
       {}},
      {"input in a frame again on the frame's site keeps the page's site",
       {foreign_input(0), foreign_input(0, kSiteB), own_input(0, kSiteB), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"input in a frame before the top had a site",
       {foreign_input(0, nullptr), own_input(0), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"input in the page's own pop-up on another site",
       {{Step::popup, 0}, {Step::report, 1}, foreign_input(0), own_input(1, kSiteB), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      // A navigation asked for under the refusal, which the user's input in the page lifts before it arrives.
      {"a frame's navigation asked for before the user's input in the page",
       {foreign_input(0),
        requested("pelorin://callback"),
        own_input(0),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"a frame's navigation started before the user's input in the page",
       {foreign_input(0), started(0, kProvider), own_input(0), {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"the same address asked for again after the user's input in the page",
       {foreign_input(0),
        requested(kProvider),
        own_input(0),
        requested(kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"another address asked for after the user's input in the page",
       {foreign_input(0),
        requested(kProvider),
        own_input(0),
        requested("pelorin://callback"),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       "cb0",
       {}},
      // Navigations that the top document did not announce.
      {"a frame of another site sends the top to the page's provider",
       {started(0, "https://a.test/"), frame(0, false), started(0, kProvider), {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"the page's own navigation beside a frame of another site",
       {started(0, "https://a.test/"),
        frame(0, false),
        announced(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"announced with a fragment",
       {started(0, "https://a.test/"),
        frame(0, false),
        announced(0, "https://a.test/provider?code=1#x"),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"announced elsewhere",
       {started(0, "https://a.test/"),
        frame(0, false),
        announced(0, "https://a.test/other"),
        started(0, kProvider),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"an announcement counts once",
       {started(0, "https://a.test/"),
        frame(0, false),
        announced(0, kProvider),
        started(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"only frames of the page's site: a frame of its site started it",
       {started(0, "https://a.test/"), frame(0, true), started(0, kProvider), {Step::callback, 0}},
       "cb0",
       {}},
      {"the window's own first navigation", {frame(0, false), started(0, kProvider), {Step::callback, 0}}, "cb0", {}},
      {"straight to the callback: the engine asks for input, judged apart",
       {started(0, "https://a.test/"), frame(0, false), started(0, "pelorin://callback"), {Step::callback, 0}},
       "cb0",
       {}},
      {"the document with the frame replaced",
       {started(0, "https://a.test/"),
        frame(0, false),
        replaced(0, kSiteA),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"a frame of another site in a pop-up",
       {started(0, "https://a.test/"),
        {Step::popup, 0},
        {Step::report, 1},
        frame(1, false),
        started(0, kProvider),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"a pop-up's first navigation is its opener's",
       {started(0, "https://a.test/"),
        frame(0, false),
        {Step::popup, 0},
        {Step::report, 1},
        started(1, kProvider),
        {Step::callback, 1}},
       "cb1",
       {}},
      {"the next navigation lifts it",
       {started(0, "https://a.test/"),
        frame(0, false),
        started(0, kProvider),
        announced(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      // What a frame's navigation brings in: a page of the page's site that
      // passes a code on to the callback, and what it brings in after it.
      {"a frame sends the top to a page of the page's site that goes on to the callback",
       sent_on({}, {started(0, "pelorin://callback"), {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"a chain of such pages, announced by each",
       sent_on({}, {announced(0, kProvider),
                    started(0, kProvider),
                    replaced(0, kSiteA),
                    announced(0, kProvider),
                    started(0, kProvider),
                    {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"a frame that waits for the user's input in the page, then sends the top on",
       sent_on({own_input(0)}, {started(0, "pelorin://callback"), {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"the user's input in the page the frame sent the top to",
       sent_on({}, {{Step::loaded, 0},
                    own_input(0),
                    requested("pelorin://callback", true),
                    started(0, "pelorin://callback"),
                    {Step::callback, 0}}),
       "cb0",
       {}},
      {"the user's input there, but a navigation it had scheduled before",
       sent_on({}, {{Step::loaded, 0},
                    own_input(0),
                    requested("pelorin://callback"),
                    started(0, "pelorin://callback"),
                    {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"the user's input there before it has loaded (aimed at the document before)",
       sent_on({}, {own_input(0), started(0, "pelorin://callback"), {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"nor the refusal the frame's input left",
       sent_on({foreign_input(0)}, {own_input(0), started(0, "pelorin://callback"), {Step::callback, 0}}),
       {},
       Refusal::foreign_input},
      {"the user's input there before the page's navigation started does not lift it",
       sent_on({}, {started(0, "pelorin://callback"), own_input(0), {Step::callback, 0}}),
       {},
       Refusal::started_by_frame},
      {"after the frame's input, the page of the page's site it sent the top to lifts nothing",
       sent_on({foreign_input(0)}, {started(0, "pelorin://callback"), {Step::callback, 0}}),
       {},
       Refusal::foreign_input},
      {"the page's own navigation under the refusal lifts nothing either",
       {foreign_input(0),
        announced(0, kProvider),
        started(0, kProvider),
        replaced(0, kSiteA),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       {},
       Refusal::foreign_input},
      {"a pop-up that the page the frame sent the top to opened",
       sent_on({}, {{Step::popup, 0}, {Step::report, 1}, started(1, kProvider), {Step::callback, 1}}),
       {},
       Refusal::started_by_frame},
      // Focus that the page's script gave a frame that cannot be inspected.
      {"the page's script focused a frame: a navigation straight to the callback",
       {started(0, "https://a.test/"), focus(0), started(0, "pelorin://callback"), {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"the page's script focused a frame: the page's own navigation",
       {started(0, "https://a.test/"),
        own_input(0),
        focus(0),
        announced(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"the page's script focused a frame, then the user's input in the page",
       {started(0, "https://a.test/"), focus(0), own_input(0), started(0, "pelorin://callback"), {Step::callback, 0}},
       "cb0",
       {}},
      // A document of the page's site that a frame of another site chose
      // (nested in it, or brought in by its navigation) starts navigations
      // of the top that the top announces as its own.
      {"a document of the page's site that a frame chose sends the top on",
       {replaced(0, kSiteA),
        frame(0, false),
        chosen(0),
        announced(0, kBounce),
        started(0, kBounce),
        replaced(0, kSiteA),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"a document of the page's site that a frame chose sends the top straight to the callback",
       {replaced(0, kSiteA),
        {Step::loaded, 0},
        frame(0, false),
        chosen(0),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"the user's input in the page before the document came lifts nothing",
       {replaced(0, kSiteA),
        {Step::loaded, 0},
        own_input(0),
        requested(kProvider, true),
        chosen(0),
        announced(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       {},
       Refusal::started_by_frame},
      {"after it, the page's own button (the user's input, a navigation asked for with its gesture)",
       {replaced(0, kSiteA),
        {Step::loaded, 0},
        chosen(0),
        own_input(0),
        requested(kProvider, true),
        announced(0, kProvider),
        started(0, kProvider),
        {Step::callback, 0}},
       "cb0",
       {}},
      {"a pop-up of the page's site is reached too",
       {replaced(0, kSiteA),
        {Step::popup, 0},
        {Step::report, 1},
        replaced(1, kSiteA),
        chosen(0),
        announced(1, kProvider),
        started(1, kProvider),
        {Step::callback, 1}},
       {},
       Refusal::started_by_frame},
      {"a pop-up of another site is not",
       {replaced(0, kSiteA),
        {Step::popup, 0},
        {Step::report, 1},
        replaced(1, kSiteB),
        chosen(0),
        started(1, kProvider),
        {Step::callback, 1}},
       "cb1",
       {}},
      {"the top document replaced by the page's own navigation before it",
       {replaced(0, kSiteA),
        announced(0, kProvider),
        started(0, kProvider),
        chosen(0),
        replaced(0, kSiteA),
        started(0, "pelorin://callback"),
        {Step::callback, 0}},
       "cb0",
       {}},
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
          now = gate.user_input(step.page, step.own_site, step.text ? CallbackGate::Site(step.text) : std::nullopt);
          break;
        case Step::frame:
          gate.frame_loaded(step.page, step.own_site);
          break;
        case Step::chosen:
          gate.document_chosen_by_frame(step.page, step.text ? CallbackGate::Site(step.text) : std::nullopt);
          break;
        case Step::focus:
          gate.focus_given_to_frame(step.page);
          break;
        case Step::announced:
          gate.navigation_announced(step.page, step.text);
          break;
        case Step::requested:
          gate.navigation_requested(step.text, step.gesture);
          break;
        case Step::started:
          gate.navigation_started(step.page, step.text);
          break;
        case Step::replaced:
          gate.document_replaced(step.page, step.text ? CallbackGate::Site(step.text) : std::nullopt);
          break;
        case Step::loaded:
          gate.document_loaded(step.page);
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

// The window's notice sends the user to the page's own button only where
// the user's input would lift every refusal.
TEST(CallbackGate, WhichSiteLiftsTheRefusals) {
  CallbackGate gate;
  gate.add_signin_page();
  gate.add_popup(0);
  EXPECT_TRUE(gate.input_lifts_all(std::nullopt));
  gate.user_input(0, false, kSiteA);
  EXPECT_TRUE(gate.input_lifts_all(kSiteA));
  EXPECT_FALSE(gate.input_lifts_all(kSiteB));
  EXPECT_FALSE(gate.input_lifts_all(std::nullopt));
  gate.user_input(1, false, kSiteB);
  EXPECT_FALSE(gate.input_lifts_all(kSiteA));
}

}  // namespace
}  // namespace pelorin::signin
