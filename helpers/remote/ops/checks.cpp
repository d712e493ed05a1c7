#include "helpers/remote/ops/checks.h"

#include "common/unicode_text.h"

namespace pelorin::remote {

using json::Json;

std::optional<Json> run_input_checks(OperationContext& s) {
  // 1. Where we start.
  s.pump(0.02);
  s.report["before"] = s.front_info();

  // 2. The named application, or the expected one when the product is in front.
  auto app_name = s.request.string("app");
  if (app_name && !app_name->empty()) {
    auto a = s.find_app(*app_name, s.pid_of("appPid"));
    if (!a) return s.refusal("no-app");
    if (s.is_protected(a->bundle)) return s.refuse_protected(a->bundle);
    if (!s.is_front(*a)) {
      s.report["activated"] = true;
      if (!s.bring_forward(*a)) return s.refusal("not-front");
    }
  } else if (s.own_front(s.platform.workspace.frontmost())) {
    auto expect = s.request.string("expect");
    if (expect && !expect->empty()) {
      auto e = s.find_app(*expect, s.pid_of("expectPid"));
      if (e && !s.own_front(e)) {
        if (!(s.pid_of("expectPid") < 1 && s.has_twin(*e))) s.report["restored"] = s.bring_forward(*e);
      }
    }
  }

  // 3. Never into the product itself.
  if (s.own_front(s.platform.workspace.frontmost())) return s.refusal("pelorin-front");
  s.report["at"] = s.front_info();

  // 4. Refuse list.
  auto refuse = lowered_list(s.request, "refuse");
  if (!refuse.empty()) {
    auto t = s.input_target();
    std::string tl = t ? unicode::lower_canonical(*t) : "";
    if (t && !tl.empty() && !starts_with_any(tl, refuse)) {
      s.report["target"] = *t;
    } else {
      return s.refuse_protected(t);
    }
  }

  // 5. Only target.
  std::string only = unicode::lower_canonical(s.request.string("only").value_or(""));
  if (!only.empty()) {
    auto t = s.input_target().value_or("");
    if (unicode::lower_canonical(t) != only) {
      Json r = s.refusal("not-target");
      r["target"] = t;
      return r;
    }
    s.report["target"] = t;
  }

  // 6. Protected applications.
  if (!s.protect.empty()) {
    if (s.op == "type" || s.op == "key") {
      auto front = s.platform.workspace.frontmost();
      if (s.is_protected_app(front)) return s.refuse_protected(front->bundle);
      // The focused application is the front one on this desktop; its input target is read once more.
      auto t = s.input_target();
      if (t && s.is_protected(*t)) return s.refuse_protected(t);
    } else {
      if (auto p = s.protected_at_point(s.point().x, s.point().y)) return s.refuse_protected(p);
      s.report["pointChecked"] = true;
    }
  }

  // 7. Pins.
  bool click = s.op == "click";
  auto v = pin_verdict(click ? s.request.value("atPid") : nullptr, click ? s.request.value("atWin") : nullptr,
                       s.request.value("frontPid"), [&] { return s.probe.window_at_point(s.point().x, s.point().y); },
                       [&] { return s.probe.key_pid(); });
  if (!v.ok) {
    if (v.why == "bad") return Json{{"ok", false}, {"error", "a pin that isn't a whole number"}};
    if (v.why == "front") return s.refuse_moved(s.front_bundle());
    auto top = s.probe.top_at_point(s.point().x, s.point().y);
    return s.refuse_moved(top ? top->second : "");
  }
  if (v.pinned) s.report["pinned"] = true;
  if (v.pinned_window) s.report["pinnedWindow"] = true;
  return std::nullopt;
}

}  // namespace pelorin::remote
