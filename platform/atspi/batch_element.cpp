/*
 * Adapts one BatchReader record to ax::Element by turning the "AX…" attribute names into AT-SPI
 * reads. Role, states, name, description, children, attributes, extents, text and number values
 * come from the record: each read first asks the reader to `need` its group, so every record of
 * the reading that lacks that group is fetched in the same batch. Role description, identifier,
 * parent, label, selection and press are single calls through the reader's `ask`. Related elements
 * and children are wrapped as records of the same reader, so they join its current reading.
 */
#include "platform/atspi/batch_element.h"

#include <atspi/atspi-constants.h>

#include "platform/atspi/role_names.h"

namespace pelorin::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

class BatchElement final : public BusElement {
 public:
  // Holds the reader by reference and shares the record, so the reader must outlive every element
  // it hands out.
  BatchElement(BatchReader& reader, std::shared_ptr<Record> record) : reader_(reader), r_(std::move(record)) {}

  ObjectRef object_ref() const override { return r_->ref; }

  std::optional<std::string> text(std::string_view attribute) override {
    // Both names come from role_names(), which turns the role number and the multi-line state into
    // role and subrole; role_attribute is given the attribute to choose which one to answer.
    if (attribute == "AXRole" || attribute == "AXSubrole") return role_attribute(role_names(), attribute);
    if (attribute == "AXTitle") {
      if (is_text_like()) return std::nullopt;  // a field's name is its label, read through AXTitleUIElement
      return basics().name;
    }
    if (attribute == "AXDescription") {
      const Record& r = basics();
      if (!r.description) return std::nullopt;
      // A text field's name is hidden from AXTitle above, so an empty description falls back to
      // that name rather than answering an empty string.
      if (is_text_like() && r.description->empty()) return r.name;
      return r.description;
    }
    if (attribute == "AXRoleDescription") {
      // Not part of any batched group: this is one call on each use, and it answers none when the
      // call fails or the reply's first argument is not a string.
      return reply_string(call(method_call(r_->ref, kAccessible, "GetLocalizedRoleName"))->reply(0));
    }
    if (attribute == "AXIdentifier") {
      // The property comes back through Properties.Get wrapped in a variant, hence the variant
      // reader.
      return reply_variant_string(call(property_get(r_->ref, kAccessible, "AccessibleId"))->reply(0));
    }
    if (attribute == "AXPlaceholderValue" || attribute == "AXHelp" || attribute == "AXDOMClassList") {
      // Web content lists an element's classes in its "class" attribute.
      const char* key = attribute == "AXHelp" ? "tooltip" : attribute == "AXDOMClassList" ? "class" : "placeholder-text";
      // Fetches the attribute maps of all records that lack one in one batch; a failed
      // GetAttributes leaves the map none, which answers none.
      reader_.need(r_, Group::attributes);
      if (!r_->attributes) return std::nullopt;
      auto it = r_->attributes->find(key);
      if (it == r_->attributes->end()) return std::nullopt;
      return it->second;
    }
    return std::nullopt;
  }

  std::optional<ax::Value> value() override {
    auto names = role_names();
    if (names && names->subrole == "AXSecureTextField") return std::nullopt;  // never read
    // Text takes precedence over a number value. Only when the text read fails, or the element has
    // no Text interface, does it try the Value interface.
    if (basics().has_text) {
      reader_.need(r_, Group::text);
      if (r_->text) return ax::Value(*r_->text);
    }
    if (r_->has_value) {
      reader_.need(r_, Group::value);
      if (r_->value) return ax::Value(*r_->value);
    }
    return std::nullopt;
  }

  // None when GetState gave no readable words; otherwise whether that state's bit is set in the
  // 64-bit mask built from the first two words.
  std::optional<bool> enabled() override { return state(ATSPI_STATE_ENABLED); }
  std::optional<bool> focused() override { return state(ATSPI_STATE_FOCUSED); }

  std::optional<ax::Point> position() override {
    // Extents are fetched in screen coordinates. An element without the Component interface is
    // only marked read, so both position and size answer none.
    reader_.need(r_, Group::extents);
    if (!r_->extents) return std::nullopt;
    return ax::Point{r_->extents->x, r_->extents->y};
  }
  std::optional<ax::Size> size() override {
    reader_.need(r_, Group::extents);
    if (!r_->extents) return std::nullopt;
    return ax::Size{r_->extents->w, r_->extents->h};
  }

  std::optional<std::vector<ax::ElementPtr>> children() override {
    const Record& r = basics();
    // None when ChildCount was missing or negative. Otherwise the list holds only the child
    // records the reader created within its per-element and per-reading caps.
    if (!r.children) return std::nullopt;
    std::vector<ax::ElementPtr> out;
    out.reserve(r.children->size());
    // Wrapping sends nothing; each child's basics arrive with the read-ahead wave or on its first
    // use.
    for (const auto& c : *r.children) out.push_back(batch_element(reader_, c));
    return out;
  }

  ax::ElementPtr parent() override {
    // The parent is not kept in the record, so every call costs a bus round trip and yields a new
    // record of the current reading.
    return related(reply_variant_ref(call(property_get(r_->ref, kAccessible, "Parent"))->reply(0)));
  }

  ax::ElementPtr title_element() override {
    // The label is the first target listed under a labelled-by relation in the element's relation
    // set.
    return related(reply_relation_target(call(method_call(r_->ref, kAccessible, "GetRelationSet"))->reply(0),
                                         ATSPI_RELATION_LABELLED_BY));
  }

  std::optional<std::int32_t> pid() override {
    // A pid of zero or below is treated as unknown.
    if (r_->pid <= 0) return std::nullopt;
    return r_->pid;
  }

  std::optional<ax::Range> selected_range() override {
    if (!basics().has_text) return std::nullopt;
    constexpr const char* kText = "org.a11y.atspi.Text";
    // When there is at least one selection, selection 0 gives start and end offsets; for example,
    // a reply of (3, 8) becomes Range{3, 5}. With no selection, the caret gives an empty range.
    auto count = reply_int32(call(method_call(r_->ref, kText, "GetNSelections"))->reply(0));
    if (!count) return std::nullopt;
    if (*count > 0) {
      DBusMessage* m = method_call(r_->ref, kText, "GetSelection");
      std::int32_t first = 0;
      // If the message could not be built, the batch skips the null call, its reply stays null and
      // the read answers none.
      if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
      auto ends = reply_ints(call(m)->reply(0));
      if (!ends || ends->size() != 2) return std::nullopt;
      return ax::Range{(*ends)[0], (*ends)[1] - (*ends)[0]};
    }
    auto caret = reply_variant_int32(call(property_get(r_->ref, kText, "CaretOffset"))->reply(0));
    // A negative caret offset answers none.
    if (!caret || *caret < 0) return std::nullopt;
    return ax::Range{*caret, 0};
  }

  bool press() override {
    // Runs action index 0 as the press. It answers false when the call fails or the reply is not a
    // boolean.
    DBusMessage* m = method_call(r_->ref, "org.a11y.atspi.Action", "DoAction");
    std::int32_t first = 0;
    if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
    return reply_bool(call(m)->reply(0)).value_or(false);
  }

 private:
  // Every basics-derived read goes through here. A stale record is reset into the current reading
  // and fetched together with its peers before its fields are used.
  const Record& basics() {
    reader_.need(r_, Group::basics);
    return *r_;
  }

  std::optional<RoleName> role_names() {
    const Record& r = basics();
    if (!r.role) return std::nullopt;
    // The multi-line flag is set only for the plain text role that carries the multi-line state.
    bool multi = *r.role == std::uint32_t(ATSPI_ROLE_TEXT) && r.has_state(ATSPI_STATE_MULTI_LINE);
    return role_name(static_cast<int>(*r.role), multi);
  }

  bool is_text_like() {
    auto names = role_names();
    return names && (names->role == "AXTextField" || names->role == "AXTextArea");
  }

  std::optional<bool> state(int type) {
    const Record& r = basics();
    if (!r.states) return std::nullopt;
    return r.has_state(type);
  }

  // One-off calls go over the application's peer connection when the reader opened one, else
  // through the bus.
  std::unique_ptr<CallBatch> call(DBusMessage* m) { return reader_.ask(m, r_->ref); }

  ax::ElementPtr related(std::optional<ObjectRef> ref) {
    // A missing reference, or one that is_object rejects, gives no element.
    if (!ref || !is_object(*ref)) return nullptr;
    // The related element is recorded with this element's pid.
    return batch_element(reader_, reader_.record(std::move(*ref), r_->pid));
  }

  BatchReader& reader_;
  std::shared_ptr<Record> r_;
};

}  // namespace

// Two bus elements are the same when they are the same wrapper, or when their object references
// are equal and the bus name is not empty. This lets wrappers from different readers or readings
// match, while a non-bus element never matches.
bool BusElement::same_as(const ax::Element& other) const {
  auto* o = dynamic_cast<const BusElement*>(&other);
  if (o == this) return true;
  if (!o) return false;
  auto mine = object_ref();
  return !mine.bus.empty() && o->object_ref() == mine;
}

// Each call makes a new wrapper; two wrappers over the same object still compare equal through
// same_as.
ax::ElementPtr batch_element(BatchReader& reader, std::shared_ptr<Record> record) {
  return std::make_shared<BatchElement>(reader, std::move(record));
}

}  // namespace pelorin::atspi
