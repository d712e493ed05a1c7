// Which callback addresses end the sign-in. A callback counts only when the
// sign-in's own pages may have started the navigation that reached it: the
// sign-in page's top frame, or the top frame of a pop-up that such a
// document opened (pop-ups of pop-ups alike). Frames whose chain of frames
// is all of the top document's site are the page itself.
//
// WebKitGTK does not say which frame started a navigation: a frame of
// another site inside the page can send the top window to an address of its
// own, or open a pop-up at one, and the engine reports it as the top frame's
// or the pop-up's load. So the gate goes by the facts the window can gather:
// - A frame of another site can send the top window to another site, or
//   open a pop-up, only after the user clicked or typed in it; the engine
//   remembers the input for as long as the frame's document lives. So after
//   such input no callback counts until the user next acts in one of the
//   sign-in's own pages while it shows a document of the site the page had
//   when the input came, or until the page's top document is replaced by one
//   of that site that a navigation started before the input brought in (the
//   frame is then gone). Neither a document of another site that the frame
//   sent the top to, nor the user's input in one, lifts it. Input in a
//   pop-up that does not count is such input.
//   A navigation asked for, or started, while such input refuses callbacks
//   stays refused when the user acts in the page before it arrives.
//   What remains: a frame that had the user's input can still end the
//   sign-in after the user's next act in the page.
// - Without input, a frame of another site can send the top window to an
//   address of the top's own site (one that may redirect to the callback).
//   The top document announces each navigation that it, or a document of its
//   origin, starts; while a frame of another site is in any of the sign-in's
//   windows, a navigation of a top frame to an http(s) address that its
//   document did not announce does not count (the window's first navigation,
//   and a pop-up's, are their starters'). Navigations straight to another
//   scheme are never announced. Without input, the engine lets a frame of
//   another site start none, but a document of the top's site that it
//   brings into a frame (below) can. What remains: a frame of another site
//   that the page itself sandboxed with allow-top-navigation can too.
// - A document of the top's site that a frame of another site chose (nested
//   in such a frame, however deep, or brought into a frame by a document of
//   another site, as a frame that navigates itself does) is not the page: a
//   document of the top's origin starts navigations of the top, which the top
//   announces as its own, and reaches the page's scripts. From then on the
//   top document of its site is treated as one that such a frame brought in
//   (below), and so is what its navigations bring in: only a navigation that
//   the user's own input in it asks for after that counts.
// - What such a navigation (or one refused for input above) brings in is not
//   the page, and neither is whatever that document's scripts, refreshes
//   and redirects bring in after it: an address of the page's site may be a
//   page that passes any code it is given on to the callback. No callback
//   from it counts, and its commit lifts no refusal. Pop-ups it opens are
//   not the page either. Only a navigation that the user's own input in it
//   started (asked for with the user's gesture, once the document has
//   loaded and the user acted in it) is the page's: a navigation it had
//   scheduled before, which the engine starts after the input, is not, and
//   input before it loaded may have been aimed at the document before.
// - Focus that the page's own script moves, after the user's input in the
//   page, into a frame that cannot be inspected is no input; but what the
//   user types next goes to that frame unseen. Until the user next acts in
//   the page, or its top document is replaced, a navigation of its top frame
//   that its document did not announce does not count, whatever its scheme.
// - A pop-up counts only once its first document has reported that its
//   opener is a top-level window, or a frame whose chain is all of its top's
//   site. A pop-up without an opener (a link to a new window, or one that cut
//   the tie) never counts; a callback that arrives before the report waits
//   for it.
//
// Threads: use it on one thread.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::signin {

class CallbackGate {
 public:
  using PageId = std::size_t;
  using Site = std::optional<std::string>;
  enum class Opener { top_level, frame, none };
  // Why a callback did not end the sign-in.
  enum class Refusal { foreign_input, started_by_frame, popup_of_frame, popup_without_opener };
  // What became of the callbacks an event settled: the one that ends the
  // sign-in, or else why one was refused; neither when none was settled.
  struct Verdict {
    std::optional<std::string> ends;
    std::optional<Refusal> refused;
  };

  // The sign-in page's own view.
  PageId add_signin_page();
  // A pop-up opened from `opener`'s page.
  PageId add_popup(PageId opener);

  // What `page`'s first document found as its opener; later reports are
  // ignored. Settles the callbacks that waited for it.
  Verdict opener_reported(PageId page, Opener opener);
  // The user's trusted input in a frame of `page` (its top frame included)
  // while its top document was of `top_site`: `own_site` when that frame and
  // every frame around it are of that site. Other input drops the callbacks
  // that wait.
  Verdict user_input(PageId page, bool own_site, const Site& top_site);
  // A frame's document started in `page`: `own_site` as for input.
  void frame_loaded(PageId page, bool own_site);
  // A document of `site` that a frame of another site chose started in a
  // frame of a page whose top document is of `site`.
  void document_chosen_by_frame(PageId page, const Site& site);
  // The page's own script moved the focus into a frame of `page` that cannot
  // be inspected, after the user's input in the page.
  void focus_given_to_frame(PageId page);
  // `page`'s top document is about to navigate its top frame to `uri`.
  void navigation_announced(PageId page, const std::string& uri);
  // A frame of any page asked to navigate to `uri` (not a redirect), with
  // the user's gesture or without.
  void navigation_requested(const std::string& uri, bool user_gesture);
  // `page`'s top frame started loading `uri` (not a redirect).
  void navigation_started(PageId page, const std::string& uri);
  // `page`'s top frame committed a new document, of `site` (none for a
  // document without one).
  void document_replaced(PageId page, const Site& site);
  // `page`'s top document finished loading.
  void document_loaded(PageId page);

  // `page`'s top frame loaded the callback address `uri`: it ends the
  // sign-in, is refused, or waits for the pop-up's report (neither).
  Verdict callback_loaded(PageId page, const std::string& uri);

  // True when every refusal of foreign input waits for `site` (or none
  // waits): the user's input in a document of `site` would lift them.
  bool input_lifts_all(const Site& site) const;

 private:
  enum class Trust { own, unknown, of_frame, without_opener };
  struct Page {
    std::optional<PageId> opener;
    std::optional<Opener> reported;
    std::optional<std::string> waiting;
    // Input in a frame of another site: the site the top document had then.
    std::optional<Site> refused_until;
    bool foreign_frames = false;
    // A frame that cannot be inspected holds the focus the page's script gave it.
    bool foreign_focus = false;
    // The top document is not the page's until the user's input in it.
    bool foreign_document = false;
    // The site of the top document.
    Site site;
    bool loaded = false;
    // The user's own input in that document once it had loaded.
    bool input_in_document = false;
    bool started = false;
    std::optional<std::string> announced;
    bool started_by_frame = false;
    bool started_refused = false;
  };
  Trust trust(PageId page) const;
  bool foreign_input() const;

  std::vector<Page> pages_;
  // Hashes of addresses that navigations asked for while input refused
  // callbacks and none asked for since, the latest last.
  std::deque<std::size_t> refused_requests_;
  // Hashes of addresses that navigations last asked for with the user's gesture.
  std::deque<std::size_t> gesture_requests_;
};

}  // namespace pelorin::signin
