#include "platform/atspi/atspi_source.h"

#include <atspi/atspi-constants.h>

#include "platform/atspi/applications.h"
#include "platform/atspi/batch_element.h"
#include "platform/atspi/batch_reader.h"

namespace pelorin::atspi {
namespace {

constexpr std::size_t kMostDepth = 64;  // of the descent to the element at a point

// A record of the reading for `ref`, met in the tree of `parent`: an object
// of another application (an embedded one) belongs to that one's process.
std::shared_ptr<Record> record_below(BatchReader& reader, ObjectRef ref, const Record& parent) {
  std::int32_t pid = ref.bus == parent.ref.bus ? parent.pid : process_of(ref.bus).value_or(0);
  return reader.record(std::move(ref), pid);
}

// The first element below `root` in state `state`, as the application's
// Collection finds it; none when it finds none or has no Collection.
std::optional<ObjectRef> first_in_state(BatchReader& reader, const ObjectRef& root, AtspiStateType state) {
  DBusMessage* m = method_call(root, "org.a11y.atspi.Collection", "GetMatches");
  if (!m) return std::nullopt;
  // The match rule (aiia{ss}iaiiasib): the state's bit among the state words,
  // no attributes, roles or interfaces, nothing inverted.
  const std::int32_t all = ATSPI_Collection_MATCH_ALL;
  std::int32_t words[2] = {0, 0};
  words[state / 32] = static_cast<std::int32_t>(1u << (state % 32));
  const std::int32_t* states = words;
  const dbus_bool_t no = FALSE, yes = TRUE;
  DBusMessageIter args, rule, list;
  dbus_message_iter_init_append(m, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &list);
  dbus_message_iter_append_fixed_array(&list, DBUS_TYPE_INT32, &states, 2);
  dbus_message_iter_close_container(&rule, &list);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  for (const char* empty : {"{ss}", "i", "s"}) {  // attributes, roles, interfaces
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, empty, &list);
    dbus_message_iter_close_container(&rule, &list);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  }
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &no);
  dbus_message_iter_close_container(&args, &rule);
  const std::uint32_t order = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const std::int32_t count = 1;
  dbus_message_append_args(m, DBUS_TYPE_UINT32, &order, DBUS_TYPE_INT32, &count, DBUS_TYPE_BOOLEAN, &yes,
                           DBUS_TYPE_INVALID);
  auto found = reply_refs(reader.ask(m, root)->reply(0));
  if (!found || found->empty() || !is_object(found->front())) return std::nullopt;
  return std::move(found->front());
}

// Component calls at a screen point: Contains answers b, GetAccessibleAtPoint (so).
DBusMessage* at_point(const ObjectRef& to, const char* member, double x, double y) {
  DBusMessage* m = method_call(to, "org.a11y.atspi.Component", member);
  const std::int32_t px = static_cast<std::int32_t>(x), py = static_cast<std::int32_t>(y);
  const std::uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &px, DBUS_TYPE_INT32, &py, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
  return m;
}

}  // namespace

AtspiSource::AtspiSource() = default;
AtspiSource::~AtspiSource() = default;

std::optional<std::vector<ax::ElementPtr>> AtspiSource::windows_of(std::int32_t pid) {
  DBusConnection* bus = accessibility_bus();
  if (!bus) return std::nullopt;
  auto root = application_root(pid);
  if (!root) return std::nullopt;
  if (!walks_) walks_ = std::make_unique<BatchReader>(bus, kLargestWalk, kLargestWalk, call_timeout());
  // The walk below these windows reads in batches: one reading per listing.
  walks_->forget(/*whole_trees=*/true);
  return batch_element(*walks_, walks_->record(std::move(*root), pid))->children();
}

void AtspiSource::forget_reads() {
  if (walks_) walks_->forget();
}

std::optional<std::vector<std::shared_ptr<Record>>> AtspiSource::windows_for_single(std::int32_t pid) {
  DBusConnection* bus = accessibility_bus();
  if (!bus) return std::nullopt;
  auto root = application_root(pid);
  if (!root) return std::nullopt;
  if (!singles_) singles_ = std::make_unique<BatchReader>(bus, 0, kLargestWalk, call_timeout());
  singles_->forget();
  auto app = singles_->record(std::move(*root), pid);
  singles_->need(app, Group::basics);
  if (!app->children) return std::nullopt;
  for (const auto& w : *app->children) singles_->need(w, Group::basics);
  return *app->children;
}

ax::ElementPtr AtspiSource::focused_element(std::int32_t focused_pid) {
  auto list = windows_for_single(focused_pid);
  if (!list) return nullptr;
  // The active window first, then any window holding a focused element.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& w : *list) {
      if (pass == 0 && !w->has_state(ATSPI_STATE_ACTIVE)) continue;
      if (auto focused = first_in_state(*singles_, w->ref, ATSPI_STATE_FOCUSED)) {
        return batch_element(*singles_, record_below(*singles_, std::move(*focused), *w));
      }
    }
  }
  return nullptr;
}

ax::ElementPtr AtspiSource::element_at(std::int32_t pid, double x, double y) {
  auto list = windows_for_single(pid);
  if (!list) return nullptr;
  for (const auto& w : *list) {
    if (!w->has_state(ATSPI_STATE_SHOWING) || !w->has_component) continue;
    if (!reply_bool(singles_->ask(at_point(w->ref, "Contains", x, y), w->ref)->reply(0)).value_or(false)) continue;
    // Descend while a child contains the point.
    std::shared_ptr<Record> current = w;
    for (std::size_t depth = 0; depth < kMostDepth && current->has_component; ++depth) {
      auto next = reply_ref(singles_->ask(at_point(current->ref, "GetAccessibleAtPoint", x, y), current->ref)->reply(0));
      if (!next || !is_object(*next) || *next == current->ref) break;
      current = record_below(*singles_, std::move(*next), *current);
      singles_->need(current, Group::basics);
    }
    return batch_element(*singles_, current);
  }
  return nullptr;
}

}  // namespace pelorin::atspi
