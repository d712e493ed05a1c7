#include "helpers/remote/ops/input_ops.h"

#include <cmath>

#include "helpers/remote/ops/checks.h"
#include "helpers/remote/ops/field_report.h"
#include "helpers/remote/key_vocabulary.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace pelorin::remote {

using json::Json;

namespace {

constexpr std::size_t kTypeRunUnits = 16;

int pixel(double v) { return static_cast<int>(std::lround(v)); }

// A button press and release at the point, each posted as soon as it is made.
void click_at(InputPort& input, unsigned button, double x, double y) {
  for (bool down : {true, false}) {
    input.move(pixel(x), pixel(y));
    input.button(button, down);
    input.flush();
  }
}

// A tap of `key` through `press` (InputPort::key or InputPort::key_code) with
// `held` pressed in order before it and released in reverse after it; each
// half is posted at once.
template <typename Code>
void tap(InputPort& input, void (InputPort::*press)(Code, bool), Code key, const std::vector<Code>& held = {}) {
  for (Code m : held) (input.*press)(m, true);
  (input.*press)(key, true);
  input.flush();
  (input.*press)(key, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) (input.*press)(*it, false);
  input.flush();
}

// A key of the layout with the layout's modifier keys its level needs.
void tap_layout_key(InputPort& input, const KeyboardLayout& layout, const KeyStroke& stroke) {
  std::vector<std::uint32_t> held;
  if (stroke.shift) held.push_back(layout.shift_key);
  if (stroke.third_level) held.push_back(layout.third_level_key);
  tap(input, &InputPort::key_code, stroke.key_code, held);
}

Json op_click(OperationContext& s) {
  const double x = s.point().x, y = s.point().y;
  bool right = s.request.string("button") == "right";
  bool dbl = s.request.flag("double").value_or(false);
  unsigned button = right ? kButtonRight : kButtonLeft;
  auto& input = s.platform.input;
  input.move(pixel(x), pixel(y));
  input.flush();
  s.sleep_ms(30);
  if (!s.front_holds()) return s.refuse_moved(s.front_bundle());
  auto bundle_at = [&] {
    auto top = s.probe.top_at_point(x, y);
    return top ? top->second : std::string();
  };
  if (!s.pin_holds(x, y)) return s.refuse_moved(bundle_at());
  click_at(input, button, x, y);
  s.sleep_ms(60);
  if (!dbl) return s.landed();
  // X counts a double click from two clicks close in time and place.
  if (s.front_holds() && s.pin_holds(x, y)) {
    click_at(input, button, x, y);
    s.sleep_ms(60);
    return s.landed();
  }
  return s.refuse_moved(bundle_at(), Json{{"clicked", 1}});
}

Json op_key(OperationContext& s) {
  auto name = s.request.string("key");
  const NamedKey* key = name ? find_named_key(*name) : nullptr;
  if (!key) return Json{{"ok", false}, {"error", "unknown key"}};
  std::uint64_t flags = 0;
  for (const auto& m : s.request.strings("modifiers").value_or(std::vector<std::string>{})) {
    flags |= modifier_flag(m).value_or(0);
  }
  auto before = focused_value(s.platform);
  auto el = focused_element(s.platform);
  if (!s.front_holds()) return s.refuse_moved(s.front_bundle());
  tap(s.platform.input, &InputPort::key, key->virtual_code, modifier_keys(flags));
  s.pump(0.15);
  auto el2 = focused_element(s.platform);
  if (el && el2 && el->same_as(*el2)) return s.landed(field_report(s.platform, before, focused_value(s.platform)));
  Json extra = field_report(s.platform, std::nullopt, std::nullopt);
  extra["focusMoved"] = true;
  return s.landed(extra);
}

Json op_type(OperationContext& s) {
  if (s.platform.input.secure_input()) return Json{{"ok", false}, {"secure", true}};
  auto before = focused_value(s.platform);
  auto text = unicode::code_points(s.request.string("text").value_or(""));
  std::size_t typed = 0;
  for (const auto& run : utf8::utf16_runs(text, kTypeRunUnits)) {
    if (!s.front_holds()) return s.refuse_moved(s.front_bundle(), Json{{"typed", typed}});
    s.platform.input.type(run);
    s.platform.input.flush();
    for (char32_t c : run) typed += c > 0xFFFF ? 2 : 1;
    s.sleep_ms(12);
  }
  s.pump(0.15);
  auto after = focused_value(s.platform);
  Json extra = field_report(s.platform, before, after);
  extra["valueChanged"] = before && after ? Json(!unicode::same_text(*before, *after)) : Json(nullptr);
  return s.landed(extra);
}

std::string utf8_of(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

}  // namespace


Json op_hit(OperationContext& s) {
  auto x = s.request.number("x"), y = s.request.number("y");
  if (!x || !y) return Json{{"ok", false}, {"error", "no hit"}};
  auto hit = s.probe.hit_at(*x, *y);
  if (!hit) return Json{{"ok", false}, {"error", "no hit"}};
  return Json{{"ok", true}, {"pid", hit->pid}, {"win", hit->win}, {"bundle", hit->bundle}};
}

Json op_front(OperationContext& s) {
  auto name = s.request.string("app");
  if (!name || name->empty()) return Json{{"ok", false}, {"error", "no app"}};
  auto a = s.find_app(*name, s.pid_of("appPid"));
  if (!a) {
    // An application that is not running is never launched; one installed
    // under a protected identifier is refused as protected all the same.
    auto installed = s.protect.empty() ? std::nullopt : s.installed_identifier(*name);
    if (installed && s.is_protected(*installed)) return s.refuse_protected(installed);
    return s.refusal("no-app");
  }
  if (s.own_front(a)) return s.refusal("pelorin-front");
  if (s.is_protected(a->bundle)) return s.refuse_protected(a->bundle);
  if (s.bring_forward(*a)) return Json{{"ok", true}, {"at", s.front_info()}};
  return s.refusal("not-front");
}

Json op_input(OperationContext& s) {
  if (auto refused = run_input_checks(s)) return *refused;
  if (s.peek && (s.op == "type" || s.op == "key")) return peek_report(s);
  if (s.op == "click") return op_click(s);
  if (s.op == "key") return op_key(s);
  return op_type(s);
}

Json op_unlock(OperationContext& s) {
  auto text = s.request.string("text");
  if (!text || text->empty()) return Json{{"ok", false}, {"error", "nothing to type"}};
  auto& input = s.platform.input;
  input.wake_display();
  s.sleep_ms(900);
  tap(input, &InputPort::key, kVkShift);  // a Shift tap, as a user's first key press
  s.sleep_ms(500);
  if (s.platform.workspace.screen_locked() != true) return Json{{"ok", false}, {"error", "the screen isn't locked (nothing typed)"}};
  auto layout = input.layout();
  auto characters = unicode::code_points(*text);
  std::size_t missing = 0;
  for (char32_t c : characters) {
    auto it = layout.strokes.find(utf8_of(c));
    if (it == layout.strokes.end()) {
      ++missing;
      continue;
    }
    tap_layout_key(input, layout, it->second);
    s.sleep_ms(25);
  }
  if (missing) {
    for (std::size_t i = 0; i < characters.size() + 2; ++i) tap(input, &InputPort::key, kVkDelete);
    return Json{{"ok", false}, {"error", "the saved login has characters this Mac's keyboard layout can't type"}};
  }
  s.sleep_ms(80);
  tap(input, &InputPort::key, kVkReturn);
  return Json{{"ok", true}};
}

}  // namespace pelorin::remote
