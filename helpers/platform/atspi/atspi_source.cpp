#include "helpers/platform/atspi/atspi_source.h"

#include <atspi/atspi.h>

#include <mutex>

#include "helpers/platform/atspi/applications.h"
#include "helpers/platform/atspi/batch_element.h"
#include "helpers/platform/atspi/bus_status.h"
#include "helpers/platform/atspi/role_names.h"

namespace pelorin::atspi {
namespace {

// Clears a GError and tells whether there was one.
bool failed(GError*& error) {
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

std::optional<std::string> take_string(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

class AtspiElement final : public BusElement {
 public:
  explicit AtspiElement(AtspiAccessible* a) : a_(a) {}  // takes the reference
  ~AtspiElement() override {
    if (attributes_) g_hash_table_unref(attributes_);
    if (states_) g_object_unref(states_);
    g_object_unref(a_);
  }

  static ax::ElementPtr wrap(AtspiAccessible* a) { return a ? std::make_shared<AtspiElement>(a) : nullptr; }

  std::optional<std::string> text(std::string_view attribute) override {
    GError* error = nullptr;
    if (attribute == "AXRole" || attribute == "AXSubrole") return role_attribute(role_names(), attribute);
    if (attribute == "AXTitle") {
      if (is_text_like()) return std::nullopt;  // a field's name is its label, read through AXTitleUIElement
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
      // Web content lists an element's classes in its "class" attribute.
      const char* key = attribute == "AXHelp" ? "tooltip" : attribute == "AXDOMClassList" ? "class" : "placeholder-text";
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
    if (names && names->subrole == "AXSecureTextField") return std::nullopt;  // never read
    GError* error = nullptr;
    if (AtspiText* text = atspi_accessible_get_text_iface(a_)) {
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
    if (failed(error) || n < 0) return std::nullopt;
    std::vector<ax::ElementPtr> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a_, i, &error);
      if (failed(error) || !c) continue;
      out.push_back(wrap(c));
    }
    return out;
  }

  ax::ElementPtr parent() override {
    GError* error = nullptr;
    AtspiAccessible* p = atspi_accessible_get_parent(a_, &error);
    if (failed(error)) return nullptr;
    return wrap(p);
  }

  ax::ElementPtr title_element() override {
    GError* error = nullptr;
    GArray* relations = atspi_accessible_get_relation_set(a_, &error);
    if (failed(error) || !relations) return nullptr;
    ax::ElementPtr out;
    for (guint i = 0; i < relations->len && !out; ++i) {
      AtspiRelation* r = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(r) == ATSPI_RELATION_LABELLED_BY && atspi_relation_get_n_targets(r) > 0) {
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
    if (failed(error) || p == 0) return std::nullopt;
    return static_cast<std::int32_t>(p);
  }

  std::optional<ax::Range> selected_range() override {
    AtspiText* text = atspi_accessible_get_text_iface(a_);
    if (!text) return std::nullopt;
    GError* error = nullptr;
    std::optional<ax::Range> out;
    int count = atspi_text_get_n_selections(text, &error);
    if (!failed(error)) {
      if (count > 0) {
        AtspiRange* r = atspi_text_get_selection(text, 0, &error);
        if (!failed(error) && r) out = ax::Range{r->start_offset, r->end_offset - r->start_offset};
        if (r) g_free(r);
      } else {
        int caret = atspi_text_get_caret_offset(text, &error);
        if (!failed(error) && caret >= 0) out = ax::Range{caret, 0};
      }
    }
    g_object_unref(text);
    return out;
  }

  bool press() override {
    AtspiAction* action = atspi_accessible_get_action_iface(a_);
    if (!action) return false;
    GError* error = nullptr;
    gboolean ok = atspi_action_do_action(action, 0, &error);
    g_object_unref(action);
    return !failed(error) && ok;
  }

  ObjectRef object_ref() const override {
    auto* o = ATSPI_OBJECT(a_);
    if (!o->app || !o->app->bus_name || !o->path) return {};
    return ObjectRef{o->app->bus_name, o->path};
  }

  AtspiAccessible* get() const { return a_; }

 private:
  struct Rect {
    double x, y, w, h;
  };

  std::optional<RoleName> role_names() {
    if (!role_) {
      GError* error = nullptr;
      AtspiRole r = atspi_accessible_get_role(a_, &error);
      if (failed(error)) return std::nullopt;
      bool multi = r == ATSPI_ROLE_TEXT && state(ATSPI_STATE_MULTI_LINE).value_or(false);
      role_ = role_name(r, multi);
    }
    return role_;
  }

  bool is_text_like() {
    auto names = role_names();
    return names && (names->role == "AXTextField" || names->role == "AXTextArea");
  }

  // Each element is read once per walk: its states, attributes and extents are asked for once.
  std::optional<bool> state(AtspiStateType type) {
    if (!states_) states_ = atspi_accessible_get_state_set(a_);
    if (!states_) return std::nullopt;
    return static_cast<bool>(atspi_state_set_contains(states_, type));
  }

  std::optional<Rect> extents() {
    if (extents_read_) return extents_;
    extents_read_ = true;
    extents_ = read_extents();
    return extents_;
  }

  std::optional<Rect> read_extents() {
    AtspiComponent* c = atspi_accessible_get_component_iface(a_);
    if (!c) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(c);
    std::optional<Rect> out;
    if (!failed(error) && r) out = Rect{double(r->x), double(r->y), double(r->width), double(r->height)};
    if (r) g_free(r);
    return out;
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
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(desktop, &error);
  AtspiAccessible* found = nullptr;
  for (int i = 0; !failed(error) && i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (failed(error) || !app) continue;
    if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &error)) == pid && !failed(error)) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  failed(error);
  g_object_unref(desktop);
  return found;
}

bool has_state(AtspiAccessible* a, AtspiStateType type) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool has = atspi_state_set_contains(set, type);
  g_object_unref(set);
  return has;
}

// The first descendant of `root` in the given state, found through the Collection interface.
AtspiAccessible* first_in_state(AtspiAccessible* root, AtspiStateType type) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
  if (!collection) return nullptr;
  GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  g_array_append_val(states, type);
  AtspiStateSet* set = atspi_state_set_new(states);
  AtspiMatchRule* rule = atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                              nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                              ATSPI_Collection_MATCH_ALL, FALSE);
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  AtspiAccessible* out = nullptr;
  if (!failed(error) && matches) {
    for (guint i = 0; i < matches->len; ++i) {
      auto* m = g_array_index(matches, AtspiAccessible*, i);
      if (!out) out = m;
      else g_object_unref(m);
    }
  }
  if (matches) g_array_free(matches, TRUE);
  g_object_unref(rule);
  g_object_unref(set);
  g_array_free(states, TRUE);
  g_object_unref(collection);
  return out;
}

// A connection of our own to the accessibility bus for the batched reads: it
// is not tied to a main loop, so calls in flight cost no loop wake-ups.
DBusConnection* open_private_bus() {
  auto address = bus_address();
  if (!address) return nullptr;
  DBusConnection* c = dbus_connection_open_private(address->c_str(), nullptr);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  if (!dbus_bus_register(c, nullptr)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return nullptr;
  }
  return c;
}

}  // namespace

bool connect() {
  static std::once_flag once;
  static bool ok = false;
  // Without a reachable accessibility bus every later call would fail on a missing connection.
  std::call_once(once, [] { ok = atspi_init() >= 0 && atspi_get_a11y_bus() != nullptr; });
  return ok;
}

AtspiSource::AtspiSource(bool per_call) : per_call_(per_call) {}
AtspiSource::~AtspiSource() {
  reader_.reset();
  if (private_bus_) {
    dbus_connection_close(private_bus_);
    dbus_connection_unref(private_bus_);
  }
}

std::optional<std::vector<ax::ElementPtr>> AtspiSource::windows_of(std::int32_t pid) {
  if (!connect()) return std::nullopt;
  AtspiAccessible* app = application_of(pid);
  if (!app) return std::nullopt;
  auto element = AtspiElement::wrap(app);
  if (per_call_) return element->children();
  // The walk below these windows reads in batches: one reading per listing.
  auto ref = static_cast<BusElement&>(*element).object_ref();
  if (ref.bus.empty()) return std::nullopt;
  if (!reader_) {
    private_bus_ = open_private_bus();
    reader_ = std::make_unique<BatchReader>(private_bus_ ? private_bus_ : atspi_get_a11y_bus(), kReadAhead,
                                            call_timeout());
  }
  reader_->forget(/*whole_trees=*/true);
  return batch_element(*reader_, reader_->record(std::move(ref), pid))->children();
}

void AtspiSource::forget_reads() {
  if (reader_) reader_->forget();
}

ax::ElementPtr AtspiSource::focused_element(std::int32_t focused_pid) {
  if (!connect()) return nullptr;
  AtspiAccessible* app = application_of(focused_pid);
  if (!app) return nullptr;
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(app, &error);
  AtspiAccessible* found = nullptr;
  // The active window first, then any window holding a focused element.
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (int i = 0; !failed(error) && i < n && !found; ++i) {
      AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &error);
      if (failed(error) || !w) continue;
      if (pass == 1 || has_state(w, ATSPI_STATE_ACTIVE)) found = first_in_state(w, ATSPI_STATE_FOCUSED);
      g_object_unref(w);
    }
  }
  g_object_unref(app);
  return AtspiElement::wrap(found);
}

ax::ElementPtr AtspiSource::element_at(std::int32_t pid, double x, double y) {
  if (!connect()) return nullptr;
  AtspiAccessible* app = application_of(pid);
  if (!app) return nullptr;
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(app, &error);
  AtspiAccessible* hit = nullptr;
  for (int i = 0; !failed(error) && i < n && !hit; ++i) {
    AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &error);
    if (failed(error) || !w) continue;
    if (!has_state(w, ATSPI_STATE_SHOWING)) {
      g_object_unref(w);
      continue;
    }
    // Descend while a child contains the point.
    AtspiAccessible* current = w;
    bool inside = false;
    for (int depth = 0; depth < 64; ++depth) {
      AtspiComponent* c = atspi_accessible_get_component_iface(current);
      if (!c) break;
      if (depth == 0) {
        inside = atspi_component_contains(c, static_cast<gint>(x), static_cast<gint>(y), ATSPI_COORD_TYPE_SCREEN, &error);
        if (failed(error)) inside = false;
      }
      AtspiAccessible* next = inside ? atspi_component_get_accessible_at_point(
                                           c, static_cast<gint>(x), static_cast<gint>(y), ATSPI_COORD_TYPE_SCREEN, &error)
                                     : nullptr;
      g_object_unref(c);
      if (failed(error) || !next || next == current) {
        if (next) g_object_unref(next);
        break;
      }
      g_object_unref(current);
      current = next;
    }
    if (inside) hit = current;
    else g_object_unref(current);
  }
  g_object_unref(app);
  return AtspiElement::wrap(hit);
}

}  // namespace pelorin::atspi
