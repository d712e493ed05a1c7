// Spare key codes (no keysym in the keyboard mapping) bound to characters the
// keyboard lacks, so that synthetic input can type them. The keyboard mapping
// belongs to the X server, not to us: a process killed before it undoes its
// bindings leaves them behind, and with them fewer spare keys for the next
// one. So each binding is recorded on the root window with its owner (an
// unmapped window of the binding connection, which the server destroys when
// that connection ends), and every start takes back the key codes whose
// owner has gone and that still carry nothing but that binding. A key another
// client has bound since, or whose binder still runs, is left alone.
//
// Threads: one thread at a time (the caller locks).
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace pelorin::x11 {

// Takes back the key codes left bound by connections that have ended, as
// above; returns how many were taken back.
int reclaim_spare_keys(Display* d);

class SpareKeys {
 public:
  // Takes back leftovers (reclaim_spare_keys), then lists the spare key codes.
  explicit SpareKeys(Display* d);
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // A spare key code bound to `keysym`, taken in turn (so a run of new
  // characters does not rebind a key whose press the application has not read
  // yet); 0 when there is no spare key.
  KeyCode bind(KeySym keysym);
  // Undoes every binding made here that still stands as it was made.
  void undo();

 private:
  Display* d_;
  std::vector<KeyCode> spare_;
  std::size_t next_ = 0;
  std::map<KeyCode, KeySym> bound_;
  Window owner_ = 0;  // made with the first binding
};

}  // namespace pelorin::x11
