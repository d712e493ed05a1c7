// A MeetingSource over a JSON document, for tests. The document:
//   {"trusted": true, "apps": [{"bundle": "...", "pid": 7, "switch": false,
//     "windowsAfter": 0, "windows": [<node>...]}]}
// and a node: {"role": "AXGroup", "title": "...", "desc": "...", "value": "...",
//   "classes": "a b", "children": [<node>...], "unreadable": true,
//   "endless": n}; a node with "endless" lists n children, each the node itself.
// Elements refer to their place in the document, so a test may replace the
// document between ticks and the elements a walk kept read the new one, but
// only after a listing or `forget_reads` (like the batched AT-SPI reads, they
// answer from the document as it was then).
// "windowsAfter": n makes the first n window listings of that app empty.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "helpers/common/fake_clock.h"
#include "helpers/speakers/meeting_source.h"
#include "helpers/speakers/scan.h"

namespace pelorin::speakers::testing {

using json::Json;

struct FakeTree {
  Json doc;
  Json read;  // the document the elements answer from
  int reads = 0;  // elements whose role was read
  int live = 0, most_live = 0;  // element objects in memory: now, and the most at once
};

class FakeElement final : public ax::Element {
 public:
  FakeElement(std::shared_ptr<FakeTree> tree, Json::json_pointer at) : tree_(std::move(tree)), at_(std::move(at)) {
    tree_->most_live = std::max(tree_->most_live, ++tree_->live);
  }
  ~FakeElement() override { --tree_->live; }
  FakeElement(const FakeElement&) = delete;
  FakeElement& operator=(const FakeElement&) = delete;

  std::optional<std::string> text(std::string_view attribute) override {
    const Json* n = node();
    if (!n || n->value("unreadable", false)) return std::nullopt;
    if (attribute == "AXRole") {
      ++tree_->reads;
      return n->value("role", std::string("AXGroup"));
    }
    const char* key = attribute == "AXTitle" ? "title" : attribute == "AXDescription" ? "desc"
                    : attribute == "AXDOMClassList" ? "classes" : nullptr;
    return key ? json::get_string(*n, key) : std::nullopt;
  }
  std::optional<ax::Value> value() override {
    const Json* n = node();
    if (!n) return std::nullopt;
    if (auto s = json::get_string(*n, "value")) return ax::Value(*s);
    return std::nullopt;
  }
  std::optional<std::vector<ax::ElementPtr>> children() override {
    const Json* n = node();
    if (!n) return std::nullopt;
    std::vector<ax::ElementPtr> out;
    for (int i = 0; i < n->value("endless", 0); ++i) out.push_back(std::make_shared<FakeElement>(tree_, at_));
    if (const Json* kids = json::member(*n, "children")) {
      for (std::size_t i = 0; i < kids->size(); ++i) {
        out.push_back(std::make_shared<FakeElement>(tree_, at_ / "children" / i));
      }
    }
    return out;
  }
  std::optional<bool> enabled() override { return std::nullopt; }
  std::optional<bool> focused() override { return std::nullopt; }
  std::optional<ax::Point> position() override { return std::nullopt; }
  std::optional<ax::Size> size() override { return std::nullopt; }
  ax::ElementPtr parent() override { return nullptr; }
  ax::ElementPtr title_element() override { return nullptr; }
  std::optional<std::int32_t> pid() override { return std::nullopt; }
  std::optional<ax::Range> selected_range() override { return std::nullopt; }
  bool press() override { return false; }
  bool same_as(const ax::Element& other) const override {
    auto* o = dynamic_cast<const FakeElement*>(&other);
    return o && o->at_ == at_;
  }
  std::string path() const { return at_.to_string(); }

 private:
  const Json* node() const { return tree_->read.contains(at_) ? &tree_->read.at(at_) : nullptr; }

  std::shared_ptr<FakeTree> tree_;
  Json::json_pointer at_;
};

class FakeMeetingSource final : public MeetingSource {
 public:
  explicit FakeMeetingSource(Json doc) : tree(std::make_shared<FakeTree>(FakeTree{std::move(doc)})) {}
  // The fixture file `name` of the test data folder.
  static Json fixture(const std::string& name) {
    return *json::parse(*files::read_all(std::string(SPEAKERS_TESTDATA) + "/" + name));
  }

  std::vector<RunningApp> running_apps() override {
    std::vector<RunningApp> out;
    for (const auto& a : tree->doc.value("apps", Json::array())) {
      out.push_back(RunningApp{a.value("bundle", std::string()), a.value("pid", 0)});
    }
    return out;
  }
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override {
    on_listing();
    forget_reads();
    const Json& apps = tree->doc["apps"];
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (apps[i].value("pid", 0) != pid) continue;
      ++listings[pid];
      if (listings[pid] <= apps[i].value("windowsAfter", 0)) return std::vector<ax::ElementPtr>{};
      std::vector<ax::ElementPtr> out;
      auto base = Json::json_pointer("/apps") / i / "windows";
      for (std::size_t w = 0; w < apps[i].value("windows", Json::array()).size(); ++w) {
        out.push_back(std::make_shared<FakeElement>(tree, base / w));
      }
      return out;
    }
    return std::nullopt;
  }
  void forget_reads() override { tree->read = tree->doc; }
  std::optional<bool> web_content_switch(std::int32_t pid) override { return switches[pid]; }
  void set_web_content_switch(std::int32_t pid, bool on) override {
    switches[pid] = on;
    switch_log.push_back(std::to_string(pid) + (on ? " on" : " off"));
  }
  void set_manual_accessibility(std::int32_t pid) override { switch_log.push_back(std::to_string(pid) + " manual"); }
  bool trusted(bool prompt) override {
    prompted = prompted || prompt;
    return tree->doc.value("trusted", true);
  }

  std::shared_ptr<FakeTree> tree;
  std::function<void()> on_listing = [] {};  // called as each window listing starts
  std::map<std::int32_t, int> listings;
  std::map<std::int32_t, bool> switches;
  std::vector<std::string> switch_log;
  bool prompted = false;
};

// The process-wide state over a fake source and a fake clock.
struct SpeakersRig {
  explicit SpeakersRig(Json doc, Json rules_doc = FakeMeetingSource::fixture("rules.json"))
      : rules(load_rules(rules_doc)), source(std::move(doc)) {}
  Rules rules;
  FakeMeetingSource source;
  helpers::FakeClock clock;
  Speakers s{rules, source, clock};
};

}  // namespace pelorin::speakers::testing
