/*
 * Carries out the batched reading behind `need`: it puts a record into the current reading, then
 * fetches the asked group for that record and its unfetched peers in one CallBatch. Basics come
 * from an application's cache snapshot in whole-tree readings, or else from seven calls per
 * element. Each basics fetch creates records for the children it lists, and the next wave of the
 * same `need` reads those. Listing is capped per element by max_children_ and per reading by
 * take_listing's budget. Peer connections are opened once per bus name and kept across readings,
 * while forget clears the members, budgets and caches.
 */
#include "platform/atspi/batch_reader.h"

#include <atspi/atspi-constants.h>

#include <algorithm>

#include "platform/atspi/bus_dial.h"

namespace pelorin::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr std::size_t kPeersPastReadAhead = 256;  // batch size once the read-ahead is spent
constexpr std::size_t kListedPerLargestWalk = 4;  // children one reading lists, in largest walks

// Packs the first two state words into one mask, word 0 in the low half and word 1 in the high
// half; any further words are ignored. For example, {0x4, 0x1} sets bits 2 and 32.
std::uint64_t state_bits(const std::vector<std::uint32_t>& words) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < words.size() && i < 2; ++i) bits |= std::uint64_t(words[i]) << (32 * i);
  return bits;
}

// Only ever sets flags. A record reset by join starts with all three false.
void set_interfaces(Record& r, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    r.has_text = r.has_text || name == "org.a11y.atspi.Text";
    r.has_value = r.has_value || name == "org.a11y.atspi.Value";
    r.has_component = r.has_component || name == "org.a11y.atspi.Component";
  }
}

// Whether the group was already fetched, or marked read without a fetch, in this reading.
bool has(const Record& r, Group group) {
  switch (group) {
    case Group::basics: return r.basics_read;
    case Group::attributes: return r.attributes_read;
    case Group::extents: return r.extents_read;
    case Group::text: return r.text_read;
    case Group::value: return r.value_read;
  }
  return true;
}

// Whether the element can answer `group` at all (basics read). A password
// field's text is never fetched.
bool applies(const Record& r, Group group) {
  switch (group) {
    case Group::basics: case Group::attributes: return true;
    case Group::extents: return r.has_component;
    // Text is fetched only for elements with the Text interface, and never for the password role.
    case Group::text: return r.has_text && r.role != std::uint32_t(ATSPI_ROLE_PASSWORD_TEXT);
    case Group::value: return r.has_value;
  }
  return false;
}

void mark_read(Record& r, Group group) {
  switch (group) {
    case Group::basics: r.basics_read = true; break;
    case Group::attributes: r.attributes_read = true; break;
    case Group::extents: r.extents_read = true; break;
    case Group::text: r.text_read = true; break;
    case Group::value: r.value_read = true; break;
  }
}

}  // namespace

// Closes only the peer connections this reader opened. connection_ is not closed here.
BatchReader::~BatchReader() {
  for (auto& [bus, c] : peers_) {
    if (!c) continue;
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
}

DBusConnection* BatchReader::connection_to(const std::string& bus) {
  // The first request for a bus name decides its route for the reader's whole life. A missing
  // address, or a null from open_peer, leaves nullptr, and every later call to that bus goes
  // through connection_.
  auto [at, fresh] = peers_.try_emplace(bus, nullptr);
  if (fresh) {
    // The address request itself goes through the bus, since no peer connection exists yet.
    CallBatch call(connection_);
    call.add(method_call(ObjectRef{bus, "/org/a11y/atspi/accessible/root"}, "org.a11y.atspi.Application",
                         "GetApplicationBusAddress"));
    call.run(timeout_ms_);
    auto address = reply_string(call.reply(0));
    if (address) at->second = open_peer(*address, timeout_ms_);
  }
  return at->second ? at->second : connection_;
}

// A batch of one call. The reply stays owned by the returned batch, so it must be read before the
// batch is dropped.
std::unique_ptr<CallBatch> BatchReader::ask(DBusMessage* call, const ObjectRef& to) {
  auto batch = std::make_unique<CallBatch>(connection_);
  batch->add(call, connection_to(to.bus));
  batch->run(timeout_ms_);
  return batch;
}

std::size_t BatchReader::listed(std::int32_t count) const {
  // Zero or a negative count gives 0. A claim of 9000 with max_children_ 5000 gives 5000.
  return count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), max_children_);
}

std::size_t BatchReader::take_listing(std::size_t wanted) {
  // The reading's budget is four times max_children_. With max_children_ 5000 the budget is 20000;
  // with 19990 already listed, asking for 50 gives 10 and every later request gives 0. The inner
  // min keeps the subtraction from going below zero.
  const std::size_t most = kListedPerLargestWalk * max_children_;
  const std::size_t out = std::min(wanted, most - std::min(children_listed_, most));
  children_listed_ += out;
  return out;
}

// Every record starts unread in the current reading and is registered as a weak member, so later
// batches can pick it up as a peer. The caller's shared pointer is what keeps it alive.
std::shared_ptr<Record> BatchReader::record(ObjectRef ref, std::int32_t pid) {
  auto r = std::make_shared<Record>();
  r->ref = std::move(ref);
  r->pid = pid;
  r->reading = reading_;
  members_.push_back(r);
  return r;
}

// Raising reading_ makes every older record stale, and join resets it on its next use. Budgets,
// members and caches restart, while peer connections are kept.
void BatchReader::forget(bool whole_trees) {
  ++reading_;
  basics_fetched_ = 0;
  children_listed_ = 0;
  members_.clear();
  whole_trees_ = whole_trees;
  caches_.clear();
}

// Fetched once per bus name per reading. A failed or unexpected reply leaves the cache empty, so
// every element of that bus falls back to its own calls.
const BatchReader::TreeCache& BatchReader::cache_of(const std::string& bus) {
  auto [at, fresh] = caches_.try_emplace(bus);
  if (!fresh) return at->second;
  TreeCache& cache = at->second;
  CallBatch call(connection_);
  call.add(method_call(ObjectRef{bus, "/org/a11y/atspi/cache"}, "org.a11y.atspi.Cache", "GetItems"), connection_to(bus));
  call.run(timeout_ms_);
  auto items = reply_cache_items(call.reply(0));
  if (!items) return cache;
  for (auto& item : *items) {
    // Items naming another bus are skipped; a repeated path keeps the last item.
    if (item.object.bus != bus) continue;
    std::string path = item.object.path;
    cache[path].item = std::move(item);
  }
  // Children by their index in the parent; a parent is complete when every index is filled once.
  for (auto& [path, e] : cache) {
    // Links each item to its parent. A parent that is absent from this cache, or on another bus,
    // gets no link.
    auto parent = cache.find(e.item.parent.path);
    if (parent == cache.end() || e.item.parent.bus != bus) continue;
    auto i = e.item.index_in_parent;
    // Indices below zero or past the clamped count are dropped, and try_emplace keeps the first
    // item claiming an index.
    if (i < 0 || static_cast<std::size_t>(i) >= listed(parent->second.item.child_count)) continue;
    parent->second.children.try_emplace(static_cast<std::size_t>(i), e.item.object);
  }
  for (auto& [path, e] : cache) {
    // Complete only when the count is known and exactly listed(count) distinct indices were
    // filled. For example, a count of 3 with only indices 0 and 2 present is incomplete, and that
    // element is read by its own calls.
    e.complete = e.item.child_count >= 0 && e.children.size() == listed(e.item.child_count);
  }
  return cache;
}

bool BatchReader::from_cache(Record& r) {
  // Only readings started with forget(true) use caches.
  if (!whole_trees_) return false;
  const TreeCache& cache = cache_of(r.ref.bus);
  auto it = cache.find(r.ref.path);
  // An incomplete or unlisted element returns false and is read by fetch_basics instead.
  if (it == cache.end() || !it->second.complete) return false;
  const CacheItem& item = it->second.item;
  r.basics_read = true;
  r.role = item.role;
  r.states = state_bits(item.states);
  r.name = item.name;
  r.description = item.description;
  set_interfaces(r, item.interfaces);
  r.children.emplace();
  // The reading's listing budget still applies here. Children follow index order because the map
  // is sorted; with only 2 left in the budget, an element with 5 cached children lists its first
  // 2.
  std::size_t count = take_listing(it->second.children.size());
  for (auto child = it->second.children.begin(); count > 0; ++child, --count) {
    r.children->push_back(record(child->second, r.pid));
  }
  return true;
}

void BatchReader::join(const std::shared_ptr<Record>& r) {
  // A record already in this reading is left as is. An older one is wiped except for ref and pid,
  // then registered again, so each value is fetched afresh.
  if (r->reading == reading_) return;
  Record fresh;
  fresh.ref = std::move(r->ref);
  fresh.pid = r->pid;
  fresh.reading = reading_;
  *r = std::move(fresh);
  members_.push_back(r);
}

std::vector<std::shared_ptr<Record>> BatchReader::peers(const std::shared_ptr<Record>& r, Group group) {
  // Non-basics groups may batch every member. Basics take what is left of the read-ahead, or 256
  // once it is spent: with read_ahead_ 100 and 70 already fetched, a batch holds at most 30
  // records, r included.
  std::size_t limit = group != Group::basics      ? members_.size()
                      : basics_fetched_ < read_ahead_ ? read_ahead_ - basics_fetched_
                                                      : kPeersPastReadAhead;
  std::vector<std::shared_ptr<Record>> out;
  if (r) out.push_back(r);
  // Records dropped by their holders are pruned first, so they neither fill the batch nor get
  // fetched.
  std::erase_if(members_, [](const std::weak_ptr<Record>& w) { return w.expired(); });
  for (const auto& w : members_) {
    if (out.size() >= limit) break;
    auto m = w.lock();
    if (!m || m == r || has(*m, group)) continue;
    // For other groups, a peer joins only once its basics are known and the group applies to it,
    // so no element is asked through an interface it lacks.
    if (group != Group::basics && (!m->basics_read || !applies(*m, group))) continue;
    out.push_back(std::move(m));
  }
  return out;
}

void BatchReader::need(const std::shared_ptr<Record>& r, Group group) {
  join(r);
  if (has(*r, group)) return;
  // Basics come first because they decide applies(). A group that cannot apply is only marked
  // read, and its value stays none.
  if (group != Group::basics) {
    need(r, Group::basics);
    if (!applies(*r, group)) {
      mark_read(*r, group);
      return;
    }
    auto batch = peers(r, group);
    fetch(group, batch);
    return;
  }
  auto batch = peers(r, Group::basics);
  // Each wave reads its batch, taking cached elements first. The next wave takes members still
  // lacking basics, usually the children just created, until the read-ahead is spent or none
  // remain.
  while (!batch.empty()) {
    std::vector<std::shared_ptr<Record>> uncached;
    for (auto& m : batch) {
      if (!from_cache(*m)) uncached.push_back(m);
    }
    fetch_basics(uncached);
    // Elements filled from the cache count towards the read-ahead too.
    basics_fetched_ += batch.size();
    if (basics_fetched_ >= read_ahead_) break;
    batch = peers(nullptr, Group::basics);  // read ahead: the children just found
  }
}

void BatchReader::fetch_basics(std::vector<std::shared_ptr<Record>>& batch) {
  // Seven calls per element in a fixed order: reply i * kCalls + k is call k of element i. Adding
  // or reordering a call must change kCalls and the indices below together.
  constexpr std::size_t kCalls = 7;
  CallBatch calls(connection_);
  for (const auto& r : batch) {
    DBusConnection* via = connection_to(r->ref.bus);
    calls.add(method_call(r->ref, kAccessible, "GetRole"), via);
    calls.add(method_call(r->ref, kAccessible, "GetState"), via);
    calls.add(property_get(r->ref, kAccessible, "Name"), via);
    calls.add(property_get(r->ref, kAccessible, "Description"), via);
    calls.add(method_call(r->ref, kAccessible, "GetInterfaces"), via);
    calls.add(property_get(r->ref, kAccessible, "ChildCount"), via);
    calls.add(method_call(r->ref, kAccessible, "GetChildren"), via);
  }
  calls.run(timeout_ms_);

  // Children by index for the elements whose child list disagrees with their count.
  CallBatch by_index(connection_);
  std::vector<std::pair<std::size_t, std::size_t>> by_index_of;  // (batch index, first call)
  std::vector<std::vector<ObjectRef>> refs(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Record& r = *batch[i];
    const std::size_t c = i * kCalls;
    // Marked read even when every call failed, so the fields stay none and the element is not
    // asked again this reading.
    r.basics_read = true;
    r.role = reply_uint32(calls.reply(c));
    if (auto words = reply_words(calls.reply(c + 1))) r.states = state_bits(*words);
    r.name = reply_variant_string(calls.reply(c + 2));
    r.description = reply_variant_string(calls.reply(c + 3));
    set_interfaces(r, reply_strings(calls.reply(c + 4)).value_or(std::vector<std::string>{}));
    auto claimed = reply_variant_int32(calls.reply(c + 5));
    if (!claimed || *claimed < 0) continue;  // no children readable
    // The budget is taken before the list is checked, so both paths list the same count.
    const std::size_t count = take_listing(listed(*claimed));
    auto list = reply_refs(calls.reply(c + 6));
    // The GetChildren list is used only when its length equals the claimed count, and it is then
    // cut to the allowed count. Otherwise each child is asked for by index in a second batch.
    if (list && list->size() == static_cast<std::size_t>(*claimed)) {
      list->resize(count);
      refs[i] = std::move(*list);
      r.children.emplace();
      continue;
    }
    std::size_t first = 0;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(count); ++k) {
      DBusMessage* m = method_call(r.ref, kAccessible, "GetChildAtIndex");
      if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &k, DBUS_TYPE_INVALID);
      std::size_t at = by_index.add(m, connection_to(r.ref.bus));
      // One element's index calls are added one after another, so child k's reply is at first + k.
      if (k == 0) first = at;
    }
    by_index_of.emplace_back(i, first);
    // Slots start as empty references. A slot whose call fails stays empty and is left out below.
    refs[i].resize(count);
    r.children.emplace();
  }
  if (!by_index_of.empty()) {
    by_index.run(timeout_ms_);
    for (auto [i, first] : by_index_of) {
      auto& list = refs[i];
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (auto ref = reply_ref(by_index.reply(first + k))) list[k] = std::move(*ref);
      }
    }
  }
  // Child records are created only after every reply is in, so the next wave of need picks them
  // up.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i]->children) continue;
    for (auto& ref : refs[i]) {
      // A child that cannot be read, or "no object", is left out as the per-call reads do.
      if (!is_object(ref)) continue;
      batch[i]->children->push_back(record(std::move(ref), batch[i]->pid));
    }
  }
}

void BatchReader::fetch(Group group, std::vector<std::shared_ptr<Record>>& batch) {
  // One call per record, and reply i belongs to record i. Basics are never fetched here; that case
  // returns without sending.
  CallBatch calls(connection_);
  for (const auto& r : batch) {
    DBusConnection* via = connection_to(r->ref.bus);
    switch (group) {
      case Group::attributes: calls.add(method_call(r->ref, kAccessible, "GetAttributes"), via); break;
      case Group::extents: {
        DBusMessage* m = method_call(r->ref, "org.a11y.atspi.Component", "GetExtents");
        std::uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        if (m) dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        calls.add(m, via);
        break;
      }
      case Group::text: {
        DBusMessage* m = method_call(r->ref, "org.a11y.atspi.Text", "GetText");
        // The range 0 to -1 asks for the whole text.
        std::int32_t start = 0, end = -1;
        if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
        calls.add(m, via);
        break;
      }
      case Group::value: calls.add(property_get(r->ref, "org.a11y.atspi.Value", "CurrentValue"), via); break;
      case Group::basics: return;
    }
  }
  calls.run(timeout_ms_);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Record& r = *batch[i];
    // Marked read before the reply is parsed, so a failed call leaves the value none and it is not
    // retried until the next reading.
    mark_read(r, group);
    DBusMessage* reply = calls.reply(i);
    switch (group) {
      case Group::attributes: r.attributes = reply_string_map(reply); break;
      case Group::extents:
        // Exactly four ints are taken as x, y, width and height. Any other reply leaves the
        // extents none.
        if (auto v = reply_ints(reply); v && v->size() == 4) {
          r.extents = Extents{double((*v)[0]), double((*v)[1]), double((*v)[2]), double((*v)[3])};
        }
        break;
      case Group::text: r.text = reply_string(reply); break;
      case Group::value: r.value = reply_variant_double(reply); break;
      case Group::basics: break;
    }
  }
}

}  // namespace pelorin::atspi
