#include "platform/x11/spare_keys.h"

#include <X11/Xatom.h>

#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelorin::x11 {
namespace {

// One root window property per bound key code: [keysym, owner window] as CARDINALs.
constexpr std::string_view kRecordPrefix = "_PELORIN_SPARE_KEY_";

Atom record_atom(Display* d, KeyCode code) {
  std::string name = std::string(kRecordPrefix) + std::to_string(code);
  return XInternAtom(d, name.c_str(), False);
}

struct Record {
  KeySym keysym = NoSymbol;
  Window owner = 0;
};

std::optional<Record> read_record(Display* d, Atom atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<Record> out;
  if (data && type == XA_CARDINAL && format == 32 && count == 2) {
    // Format 32 arrives as longs, whatever their size.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out = Record{static_cast<KeySym>(values[0]), static_cast<Window>(values[1])};
  }
  if (data) XFree(data);
  return out;
}

std::vector<KeySym> syms_of(Display* d, KeyCode code) {
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, code, 1, &per);
  if (!map) return {};
  std::vector<KeySym> out(map, map + per);
  XFree(map);
  return out;
}

// The key produces `keysym` and nothing else: it holds our binding as made.
bool carries_only(Display* d, KeyCode code, KeySym keysym) {
  bool any = false;
  for (KeySym s : syms_of(d, code)) {
    if (s != NoSymbol && s != keysym) return false;
    any = any || s == keysym;
  }
  return any;
}

void unbind(Display* d, KeyCode code) {
  KeySym none[1] = {NoSymbol};
  XChangeKeyboardMapping(d, code, 1, none, 1);
}

// The root window's children: an owner window is among them while its connection lasts.
std::set<Window> root_children(Display* d) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::set<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children) {
    out.insert(children, children + count);
  }
  if (children) XFree(children);
  return out;
}

std::optional<KeyCode> code_of_record(std::string_view name, int min_code, int max_code) {
  if (!name.starts_with(kRecordPrefix)) return std::nullopt;
  name.remove_prefix(kRecordPrefix.size());
  int code = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), code);
  if (ec != std::errc() || end != name.data() + name.size() || code < min_code || code > max_code) return std::nullopt;
  return static_cast<KeyCode>(code);
}

}  // namespace

int reclaim_spare_keys(Display* d) {
  int count = 0;
  Atom* atoms = XListProperties(d, DefaultRootWindow(d), &count);
  if (!atoms) return 0;
  std::vector<char*> names(static_cast<std::size_t>(count), nullptr);
  bool named = count > 0 && XGetAtomNames(d, atoms, count, names.data());
  int min_code = 8, max_code = 255;
  XDisplayKeycodes(d, &min_code, &max_code);
  std::optional<std::set<Window>> live;  // asked once, when a record is found
  int taken = 0;
  for (int i = 0; named && i < count; ++i) {
    auto code = code_of_record(names[static_cast<std::size_t>(i)], min_code, max_code);
    if (!code) continue;
    auto record = read_record(d, atoms[i]);
    if (!live) live = root_children(d);
    if (record && live->contains(record->owner)) continue;  // its binder still runs
    if (record && carries_only(d, *code, record->keysym)) {
      unbind(d, *code);
      ++taken;
    }
    XDeleteProperty(d, DefaultRootWindow(d), atoms[i]);
  }
  for (char* n : names) {
    if (n) XFree(n);
  }
  XFree(atoms);
  XSync(d, False);
  return taken;
}

SpareKeys::SpareKeys(Display* d) : d_(d) {
  reclaim_spare_keys(d);
  int min_code = 8, max_code = 255, per = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  if (!map) return;
  for (int code = max_code; code >= min_code; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - min_code) * per + i] == NoSymbol;
    if (empty) spare_.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
}

KeyCode SpareKeys::bind(KeySym keysym) {
  if (spare_.empty()) return 0;
  KeyCode code = spare_[next_++ % spare_.size()];
  Window root = DefaultRootWindow(d_);
  if (!owner_) {
    owner_ = XCreateWindow(d_, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
  }
  // The record goes first: a process killed between the two leaves a record
  // that the next start finds without its binding, and drops.
  long record[2] = {static_cast<long>(keysym), static_cast<long>(owner_)};
  XChangeProperty(d_, root, record_atom(d_, code), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(record), 2);
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(d_, code, 2, syms, 1);
  XSync(d_, False);
  bound_[code] = keysym;
  return code;
}

void SpareKeys::undo() {
  if (bound_.empty()) return;
  Window root = DefaultRootWindow(d_);
  for (auto [code, keysym] : bound_) {
    if (carries_only(d_, code, keysym)) unbind(d_, code);
    auto atom = record_atom(d_, code);
    if (auto record = read_record(d_, atom); record && record->owner == owner_) XDeleteProperty(d_, root, atom);
  }
  bound_.clear();
  XSync(d_, False);
}

}  // namespace pelorin::x11
