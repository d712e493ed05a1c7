// Which callback addresses end the sign-in. A callback counts only when the
// sign-in's own pages may have started the navigation that reached it: the
// sign-in page's top frame, or the top frame of a pop-up that such a
// document opened (pop-ups of pop-ups alike). Frames of the top document's
// own site are the page itself.
//
// WebKitGTK does not say which frame started a navigation: a frame of
// another site inside the page can send the top window to an address of its
// own, or open a pop-up at one, and the engine reports it as the top frame's
// or the pop-up's load. So the gate goes by the facts the window can gather:
// - A frame of another site can navigate the top window only after the user
//   clicked or typed in it, and can open a pop-up only on such input; the
//   engine remembers the input for as long as the frame's document lives.
//   So after such input no callback counts until the user next acts in one
//   of the sign-in's own pages itself (its top frame or a frame of its site),
//   or until that page's top document is replaced by another of the same
//   site (the frame is then gone, and the page, not the frame's choice of
//   address, runs on). Input in a pop-up that does not count is such input.
//   What remains: a frame that had the user's input can still end the
//   sign-in after the user's next act in the page.
// - A pop-up counts only once its first document has reported that its
//   opener is a top-level window, not a frame. A pop-up without an opener (a
//   link to a new window, or one that cut the tie) never counts; a callback
//   that arrives before the report waits for it.
//
// Threads: use it on one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelorin::signin {

class CallbackGate {
 public:
  using PageId = std::size_t;
  enum class Opener { top_level, frame, none };
  // Why a callback did not end the sign-in.
  enum class Refusal { foreign_input, popup_of_frame, popup_without_opener };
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
  // The user's trusted input in a frame of `page` (its top frame included):
  // `own_site` when that frame and every frame around it are of the site of
  // `page`'s top document. Other input drops the callbacks that wait.
  Verdict user_input(PageId page, bool own_site);
  // `page`'s top frame committed a new document, of `site` (none for a
  // document without one).
  void document_replaced(PageId page, const std::optional<std::string>& site);

  // `page`'s top frame loaded the callback address `uri`: it ends the
  // sign-in, is refused, or waits for the pop-up's report (neither).
  Verdict callback_loaded(PageId page, const std::string& uri);

  static const char* describe(Refusal why);

 private:
  enum class Trust { own, unknown, of_frame, without_opener };
  struct Page {
    std::optional<PageId> opener;
    std::optional<Opener> reported;
    std::optional<std::string> waiting;
    bool foreign_input = false;
    std::optional<std::string> site;
  };
  Trust trust(PageId page) const;
  bool foreign_input() const;

  std::vector<Page> pages_;
};

}  // namespace pelorin::signin
