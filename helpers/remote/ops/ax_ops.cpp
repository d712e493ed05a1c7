#include "helpers/remote/ops/ax_ops.h"

#include "common/unicode_text.h"
#include "helpers/remote/ops/text.h"

namespace pelorin::remote {

using json::Json;

namespace {

constexpr std::size_t kTextLimit = 2000;

// What the answer holds besides its nodes, at most: its other keys and
// values (the window count has at most 20 digits) and the list's brackets.
constexpr std::size_t kAnswerFrame = 128;

struct Walk {
  std::size_t max;
  int depth_limit;
  Json nodes = Json::array();
  bool cut = false;
  // The bytes the nodes take in the written answer, each with the comma
  // before it; a node that would pass the bound ends the list.
  std::size_t node_bytes = 0;
  bool bytes_spent = false;

  bool full() const { return bytes_spent || nodes.size() >= max; }

  void visit(ax::Element& el, int depth, const std::string& path) {
    if (full()) {
      cut = true;
      return;
    }
    Json node = Json::object();
    auto role = readable_text(el, "AXRole");
    auto subrole = readable_text(el, "AXSubrole");
    bool secure = role == "AXSecureTextField" || subrole == "AXSecureTextField";
    node["role"] = role.value_or("");
    node["depth"] = depth;
    node["path"] = path;
    node["secure"] = secure;
    if (subrole) node["subrole"] = *subrole;
    const std::pair<const char*, const char*> texts[] = {
        {"title", "AXTitle"}, {"desc", "AXDescription"}, {"help", "AXHelp"}, {"placeholder", "AXPlaceholderValue"}};
    for (auto [key, attribute] : texts) {
      if (auto t = readable_text(el, attribute)) node[key] = *t;
    }
    if (!secure) {
      if (auto v = el.value()) {
        if (auto* s = std::get_if<std::string>(&*v)) node["value"] = unicode::first_characters(*s, kTextLimit);
        else node["value"] = number_text(std::get<double>(*v));
      }
    }
    if (auto e = el.enabled()) node["enabled"] = *e;
    if (el.focused().value_or(false)) node["focused"] = true;
    auto pos = el.position().value_or(ax::Point{});
    auto size = el.size().value_or(ax::Size{});
    node["x"] = pos.x;
    node["y"] = pos.y;
    node["w"] = size.w;
    node["h"] = size.h;
    // Counted as written: escapes and replaced invalid bytes make a text
    // longer there than here.
    std::size_t bytes = json::dump(node).size() + 1;
    if (bytes > kMaxAxAnswerBytes - kAnswerFrame - node_bytes) {
      bytes_spent = true;
      cut = true;
      return;
    }
    node_bytes += bytes;
    nodes.push_back(std::move(node));

    if (depth >= depth_limit) {
      cut = true;
      return;
    }
    auto children = el.children();
    if (!children) return;
    // Held while the children are visited, one list a level: no more than can still be listed.
    if (children->size() > max - nodes.size()) {
      children->resize(max - nodes.size());
      children->shrink_to_fit();
      cut = true;
    }
    for (std::size_t j = 0; j < children->size(); ++j) {
      if ((*children)[j]) visit(*(*children)[j], depth + 1, path + "." + std::to_string(j));
      if (full()) {
        cut = true;
        return;
      }
    }
  }
};

}  // namespace

std::optional<std::string> readable_text(ax::Element& element, std::string_view attribute) {
  auto t = element.text(attribute);
  if (!t || t->empty()) return std::nullopt;
  return unicode::first_characters(*t, kTextLimit);
}

std::optional<App> app_with_bundle(Platform& platform, std::string_view bundle) {
  std::string wanted = unicode::lower_canonical(bundle);
  for (auto& app : platform.workspace.running_identified()) {
    if (!app.bundle.empty() && unicode::lower_canonical(app.bundle) == wanted) return app;
  }
  return std::nullopt;
}

json::Json op_ax(const helpers::Request& request, Platform& platform) {
  auto bundle = request.string("bundle");
  if (!bundle || bundle->empty()) return Json{{"ok", false}, {"error", "no-app"}};
  auto app = app_with_bundle(platform, *bundle);
  if (!app) return Json{{"ok", false}, {"error", "no-app"}};
  auto max = request.clamped<int>("max", 1, 5000).value_or(1500);
  auto depth = request.clamped<int>("depth", 1, 80).value_or(40);
  auto windows = platform.accessibility.windows_of(app->pid).value_or(std::vector<ax::ElementPtr>{});
  Walk walk{static_cast<std::size_t>(max), depth};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i]) walk.visit(*windows[i], 0, std::to_string(i));
  }
  return Json{{"ok", true}, {"nodes", std::move(walk.nodes)}, {"secureInput", false},
              {"windows", windows.size()}, {"cut", walk.cut}};
}

}  // namespace pelorin::remote
