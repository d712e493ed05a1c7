/*
 * Implements ax::Element by reading each AT-SPI value with its own call, as the reference the
 * batched reads are compared against. per_call_windows finds a process's application accessible by
 * scanning the desktop's children for a matching process id, wraps it, and returns its children.
 * Each PerCallElement owns one accessible reference and caches its role, state set, attribute
 * table and extents on first use. start_per_call_reads must succeed before any walk. Reads outside
 * the compared set answer none, false or null.
 */
#include "tests/e2e/remote/per_call_reads.h"

#include <atspi/atspi.h>

#include "platform/atspi/role_names.h"

namespace pelorin::testing {
namespace {

using atspi::RoleName;

// Clears a GError and tells whether there was one.
bool failed(GError*& error) {
  // Resetting the pointer lets the same GError variable be passed to the next call, as the loops
  // below do.
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

// Takes ownership of the returned string and frees it. A null pointer gives none rather than an
// empty string.
std::optional<std::string> take_string(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

// The values the compare tool dumps; the rest are not compared and answer none.
class PerCallElement final : public ax::Element {
 public:
  explicit PerCallElement(AtspiAccessible* a) : a_(a) {}  // takes the reference
  // Releases the cached attribute table and state set if they were read, and then the accessible
  // reference taken at construction.
  ~PerCallElement() override {
    if (attributes_) g_hash_table_unref(attributes_);
    if (states_) g_object_unref(states_);
    g_object_unref(a_);
  }

  // A null accessible gives a null ElementPtr instead of a wrapper.
  static ax::ElementPtr wrap(AtspiAccessible* a) { return a ? std::make_shared<PerCallElement>(a) : nullptr; }

  std::optional<std::string> text(std::string_view attribute) override {
    GError* error = nullptr;
    if (attribute == "AXRole" || attribute == "AXSubrole") return atspi::role_attribute(role_names(), attribute);
    if (attribute == "AXTitle") {
      // Text-like elements report no title. Their name is reported as the description instead,
      // when the description is empty.
      if (is_text_like()) return std::nullopt;
      auto s = take_string(atspi_accessible_get_name(a_, &error));
      return failed(error) ? std::nullopt : s;
    }
    if (attribute == "AXDescription") {
      auto s = take_string(atspi_accessible_get_description(a_, &error));
      if (failed(error)) return std::nullopt;
      if (is_text_like() && (!s || s->empty())) {
        s = take_string(atspi_accessible_get_name(a_, &error));
        if (failed(error)) return std::nullopt;
      }
      return s;
    }
    if (attribute == "AXRoleDescription") {
      auto s = take_string(atspi_accessible_get_localized_role_name(a_, &error));
      return failed(error) ? std::nullopt : s;
    }
    if (attribute == "AXIdentifier") {
      auto s = take_string(atspi_accessible_get_accessible_id(a_, &error));
      return failed(error) ? std::nullopt : s;
    }
    if (attribute == "AXPlaceholderValue" || attribute == "AXHelp" || attribute == "AXDOMClassList") {
      // AXHelp maps to "tooltip", AXDOMClassList to "class", and AXPlaceholderValue to
      // "placeholder-text".
      const char* key = attribute == "AXHelp" ? "tooltip" : attribute == "AXDOMClassList" ? "class" : "placeholder-text";
      // The attribute table is fetched once. A failed fetch is remembered through attributes_read_
      // and is not retried.
      if (!attributes_read_) {
        attributes_read_ = true;
        attributes_ = atspi_accessible_get_attributes(a_, &error);
        if (failed(error)) attributes_ = nullptr;
      }
      if (!attributes_) return std::nullopt;
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(attributes_, key))) return std::string(v);
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<ax::Value> value() override {
    auto names = role_names();
    // Secure text fields report no value, so a password entry's text is never read.
    if (names && names->subrole == "AXSecureTextField") return std::nullopt;
    GError* error = nullptr;
    if (AtspiText* text = atspi_accessible_get_text_iface(a_)) {
      // Reads the whole text (0 to -1) first. If the text read fails, the numeric value interface
      // is tried next.
      auto s = take_string(atspi_text_get_text(text, 0, -1, &error));
      g_object_unref(text);
      if (!failed(error) && s) return ax::Value(*s);
    }
    if (AtspiValue* v = atspi_accessible_get_value_iface(a_)) {
      double d = atspi_value_get_current_value(v, &error);
      g_object_unref(v);
      if (!failed(error)) return ax::Value(d);
    }
    return std::nullopt;
  }

  std::optional<bool> enabled() override { return state(ATSPI_STATE_ENABLED); }
  std::optional<bool> focused() override { return state(ATSPI_STATE_FOCUSED); }

  std::optional<ax::Point> position() override {
    auto r = extents();
    if (!r) return std::nullopt;
    return ax::Point{r->x, r->y};
  }
  std::optional<ax::Size> size() override {
    auto r = extents();
    if (!r) return std::nullopt;
    return ax::Size{r->w, r->h};
  }

  std::optional<std::vector<ax::ElementPtr>> children() override {
    GError* error = nullptr;
    int n = atspi_accessible_get_child_count(a_, &error);
    // A failed count or a negative count gives none, not an empty list.
    if (failed(error) || n < 0) return std::nullopt;
    std::vector<ax::ElementPtr> out;
    for (int i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a_, i, &error);
      // A child that fails to read is left out, which shifts the later indices down by one.
      if (failed(error) || !c) continue;
      out.push_back(wrap(c));
    }
    return out;
  }

  ax::ElementPtr title_element() override {
    GError* error = nullptr;
    GArray* relations = atspi_accessible_get_relation_set(a_, &error);
    if (failed(error) || !relations) return nullptr;
    ax::ElementPtr out;
    // Stops at the first labelled-by relation that has a target. The second loop then releases
    // every relation, including the ones not examined.
    for (guint i = 0; i < relations->len && !out; ++i) {
      AtspiRelation* r = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(r) == ATSPI_RELATION_LABELLED_BY && atspi_relation_get_n_targets(r) > 0) {
        // The target's reference is handed to wrap, which takes it.
        out = wrap(atspi_relation_get_target(r, 0));
      }
    }
    for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
    return out;
  }

  std::optional<std::int32_t> pid() override {
    GError* error = nullptr;
    guint p = atspi_accessible_get_process_id(a_, &error);
    // A process id of 0 counts as unknown.
    if (failed(error) || p == 0) return std::nullopt;
    return static_cast<std::int32_t>(p);
  }

  ax::ElementPtr parent() override { return nullptr; }
  std::optional<ax::Range> selected_range() override { return std::nullopt; }
  bool press() override { return false; }
  // Elements are the same only when they are the same wrapper object.
  bool same_as(const ax::Element& other) const override { return &other == this; }

 private:
  struct Rect {
    double x, y, w, h;
  };

  // Cached once it succeeds. On failure nothing is cached, so the next call asks again. The
  // multi-line state is checked only for text roles, so a multi-line text maps to a different role
  // name than a single-line one.
  std::optional<RoleName> role_names() {
    if (!role_) {
      GError* error = nullptr;
      AtspiRole r = atspi_accessible_get_role(a_, &error);
      if (failed(error)) return std::nullopt;
      bool multi = r == ATSPI_ROLE_TEXT && state(ATSPI_STATE_MULTI_LINE).value_or(false);
      role_ = atspi::role_name(r, multi);
    }
    return role_;
  }

  bool is_text_like() {
    auto names = role_names();
    return names && (names->role == "AXTextField" || names->role == "AXTextArea");
  }

  std::optional<bool> state(AtspiStateType type) {
    // A failed fetch leaves states_ null and is retried on the next call.
    if (!states_) states_ = atspi_accessible_get_state_set(a_);
    if (!states_) return std::nullopt;
    return static_cast<bool>(atspi_state_set_contains(states_, type));
  }

  std::optional<Rect> extents() {
    // extents_read_ is set before the attempt, so a failed read is cached as none and never
    // repeated.
    if (extents_read_) return extents_;
    extents_read_ = true;
    AtspiComponent* c = atspi_accessible_get_component_iface(a_);
    if (!c) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(c);
    // Screen coordinates, converted to doubles.
    if (!failed(error) && r) extents_ = Rect{double(r->x), double(r->y), double(r->width), double(r->height)};
    if (r) g_free(r);
    return extents_;
  }

  AtspiAccessible* a_;
  std::optional<RoleName> role_;
  GHashTable* attributes_ = nullptr;
  bool attributes_read_ = false;
  AtspiStateSet* states_ = nullptr;
  std::optional<Rect> extents_;
  bool extents_read_ = false;
};

// The application accessible of process `pid` (a new reference), or nullptr.
AtspiAccessible* application_of(std::int32_t pid) {
  // Desktop 0 is scanned; its children are the registered applications.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(desktop, &error);
  AtspiAccessible* found = nullptr;
  // Stops on an error from the child count or from a lookup, or once a match is found.
  for (int i = 0; !failed(error) && i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (failed(error) || !app) continue;
    // The error is checked after the pid read, so a failed read is never taken as a match.
    if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &error)) == pid && !failed(error)) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  // Clears an error left by the last call of the loop.
  failed(error);
  g_object_unref(desktop);
  return found;
}

}  // namespace

// atspi_init returns 0 on a fresh start and 1 if AT-SPI was already started, so both count as
// success.
bool start_per_call_reads() { return atspi_init() >= 0 && atspi_get_a11y_bus() != nullptr; }

std::optional<std::vector<ax::ElementPtr>> per_call_windows(std::int32_t pid) {
  AtspiAccessible* app = application_of(pid);
  if (!app) return std::nullopt;
  // The wrapper takes the application reference and frees it once children() returns; each child
  // wrapper holds its own reference.
  return PerCallElement::wrap(app)->children();
}

}  // namespace pelorin::testing
