/*
 * Builds D-Bus calls to accessible objects, sends them in windowed batches and decodes the reply
 * shapes the reader uses. CallBatch owns every message given to it: calls until they are sent, and
 * replies until the batch is destroyed, so reply pointers it hands out are valid only while it
 * lives. Only method returns are kept, and each reply_* decoder answers none for a null reply, a
 * reply without arguments or a first argument of the wrong type. To callers, a failed call and an
 * unexpected answer therefore look the same.
 */
#include "platform/atspi/bus_calls.h"

#include <algorithm>
#include <utility>

namespace pelorin::atspi {
namespace {

// The reply's first argument, or false when there is no usable reply.
bool first_argument(DBusMessage* reply, DBusMessageIter* it) {
  return reply && dbus_message_iter_init(reply, it);
}

template <typename T>
std::optional<T> basic(DBusMessageIter* it, int type) {
  if (dbus_message_iter_get_arg_type(it) != type) return std::nullopt;
  T v{};
  dbus_message_iter_get_basic(it, &v);
  return v;
}

// Strings and object paths are both read as text, and the text is copied out of the message.
std::optional<std::string> string_at(DBusMessageIter* it) {
  auto type = dbus_message_iter_get_arg_type(it);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  return std::string(s ? s : "");
}

// Steps into a variant; false when the iterator is not at one.
bool into_variant(DBusMessageIter* it, DBusMessageIter* inner) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(it, inner);
  return true;
}

// A struct holding a bus name and then an object path. A struct with fewer fields, or fields of
// other types, gives none.
std::optional<ObjectRef> ref_at(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  auto bus = string_at(&s);
  if (!bus || !dbus_message_iter_next(&s)) return std::nullopt;
  auto path = string_at(&s);
  if (!path) return std::nullopt;
  return ObjectRef{std::move(*bus), std::move(*path)};
}

// Gathers every int32 at this level and inside nested structs, in order, and skips other types.
// Both a struct of two ints and two bare ints give two values.
void collect_ints(DBusMessageIter* it, std::vector<std::int32_t>& out) {
  do {
    int type = dbus_message_iter_get_arg_type(it);
    if (type == DBUS_TYPE_INT32) {
      std::int32_t v = 0;
      dbus_message_iter_get_basic(it, &v);
      out.push_back(v);
    } else if (type == DBUS_TYPE_STRUCT) {
      DBusMessageIter s;
      dbus_message_iter_recurse(it, &s);
      collect_ints(&s, out);
    }
  } while (dbus_message_iter_next(it));
}

}  // namespace

DBusMessage* method_call(const ObjectRef& to, const char* interface, const char* member) {
  // Null when libdbus cannot build the message; callers test it before appending, and a batch
  // skips null calls.
  return dbus_message_new_method_call(to.bus.c_str(), to.path.c_str(), interface, member);
}

DBusMessage* property_get(const ObjectRef& to, const char* interface, const char* property) {
  // Properties.Get takes the interface and property names as two strings, and its answer comes
  // back in a variant, hence the reply_variant_* readers.
  DBusMessage* m = method_call(to, "org.freedesktop.DBus.Properties", "Get");
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return m;
}

CallBatch::~CallBatch() {
  for (auto* m : calls_) {
    if (m) dbus_message_unref(m);
  }
  for (auto* m : replies_) {
    if (m) dbus_message_unref(m);
  }
}

// The returned index is also the reply's index after run. A null `via` means the batch's default
// connection.
std::size_t CallBatch::add(DBusMessage* call, DBusConnection* via) {
  calls_.push_back(call);
  via_.push_back(via ? via : connection_);
  return calls_.size() - 1;
}

// Keeps at most `window` calls out ahead of the reply being waited on, sends them in order, then
// blocks on each reply in turn. Taking each reply lets the next call go out, so waits overlap with
// calls still in flight.
void CallBatch::run(int timeout_ms, std::size_t window) {
  const std::size_t n = calls_.size();
  replies_.assign(n, nullptr);
  std::vector<DBusPendingCall*> pending(n, nullptr);
  std::size_t sent = 0;
  auto send_up_to = [&](std::size_t limit) {
    DBusConnection* last = nullptr;
    for (; sent < std::min(limit, n); ++sent) {
      // A connection switch flushes the previous connection, so its queued calls are written
      // before the next connection is used.
      if (last && via_[sent] != last) dbus_connection_flush(last);
      last = via_[sent];
      // A null call or a failed send leaves pending null, so that call's reply stays null.
      if (calls_[sent] && !dbus_connection_send_with_reply(via_[sent], calls_[sent], &pending[sent], timeout_ms)) {
        pending[sent] = nullptr;
      }
      // Sent (libdbus keeps its own reference until written): its memory serves the next ones.
      if (calls_[sent]) dbus_message_unref(std::exchange(calls_[sent], nullptr));
    }
    if (last) dbus_connection_flush(last);
  };
  send_up_to(window);
  for (std::size_t i = 0; i < n; ++i) {
    if (DBusPendingCall* p = pending[i]) {
      dbus_pending_call_block(p);
      DBusMessage* reply = dbus_pending_call_steal_reply(p);
      dbus_pending_call_unref(p);
      // Error replies are discarded, so replies_ holds only method returns or null.
      if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        replies_[i] = reply;
      } else if (reply) {
        dbus_message_unref(reply);
      }
    }
    // Keep the window full: one more call goes out for each reply taken.
    if (sent < n) send_up_to(i + 1 + window);
  }
}

std::optional<std::string> reply_string(DBusMessage* reply) {
  DBusMessageIter it;
  return first_argument(reply, &it) ? string_at(&it) : std::nullopt;
}

std::optional<std::uint32_t> reply_uint32(DBusMessage* reply) {
  DBusMessageIter it;
  return first_argument(reply, &it) ? basic<std::uint32_t>(&it, DBUS_TYPE_UINT32) : std::nullopt;
}

std::optional<std::int32_t> reply_int32(DBusMessage* reply) {
  DBusMessageIter it;
  return first_argument(reply, &it) ? basic<std::int32_t>(&it, DBUS_TYPE_INT32) : std::nullopt;
}

std::optional<bool> reply_bool(DBusMessage* reply) {
  DBusMessageIter it;
  if (!first_argument(reply, &it)) return std::nullopt;
  auto v = basic<dbus_bool_t>(&it, DBUS_TYPE_BOOLEAN);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<std::string> reply_variant_string(DBusMessage* reply) {
  DBusMessageIter it, v;
  // Variant readers unwrap Properties.Get answers. A reply that is not a variant gives none rather
  // than being read bare.
  return first_argument(reply, &it) && into_variant(&it, &v) ? string_at(&v) : std::nullopt;
}

std::optional<std::int32_t> reply_variant_int32(DBusMessage* reply) {
  DBusMessageIter it, v;
  return first_argument(reply, &it) && into_variant(&it, &v) ? basic<std::int32_t>(&v, DBUS_TYPE_INT32) : std::nullopt;
}

std::optional<double> reply_variant_double(DBusMessage* reply) {
  DBusMessageIter it, v;
  return first_argument(reply, &it) && into_variant(&it, &v) ? basic<double>(&v, DBUS_TYPE_DOUBLE) : std::nullopt;
}

std::optional<ObjectRef> reply_variant_ref(DBusMessage* reply) {
  DBusMessageIter it, v;
  return first_argument(reply, &it) && into_variant(&it, &v) ? ref_at(&v) : std::nullopt;
}

std::optional<ObjectRef> reply_ref(DBusMessage* reply) {
  DBusMessageIter it;
  return first_argument(reply, &it) ? ref_at(&it) : std::nullopt;
}

std::optional<std::vector<ObjectRef>> reply_refs(DBusMessage* reply) {
  DBusMessageIter it, a;
  // One malformed entry voids the whole list, which makes fetch_basics fall back to asking for
  // each child by index.
  if (!first_argument(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  std::vector<ObjectRef> out;
  dbus_message_iter_recurse(&it, &a);
  while (dbus_message_iter_get_arg_type(&a) != DBUS_TYPE_INVALID) {
    auto r = ref_at(&a);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
    dbus_message_iter_next(&a);
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> reply_words(DBusMessage* reply) {
  DBusMessageIter it, a;
  if (!first_argument(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  std::vector<std::uint32_t> out;
  dbus_message_iter_recurse(&it, &a);
  // Stops at the first non-uint32 entry; an empty array gives an empty vector, not none.
  while (auto w = basic<std::uint32_t>(&a, DBUS_TYPE_UINT32)) {
    out.push_back(*w);
    dbus_message_iter_next(&a);
  }
  return out;
}

std::optional<std::vector<std::string>> reply_strings(DBusMessage* reply) {
  DBusMessageIter it, a;
  if (!first_argument(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  std::vector<std::string> out;
  dbus_message_iter_recurse(&it, &a);
  while (auto s = string_at(&a)) {
    out.push_back(std::move(*s));
    dbus_message_iter_next(&a);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> reply_string_map(DBusMessage* reply) {
  DBusMessageIter it, a;
  if (!first_argument(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  std::map<std::string, std::string> out;
  dbus_message_iter_recurse(&it, &a);
  // Only string-to-string entries are read; an entry whose key or value is not a string voids the
  // whole map.
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter e;
    dbus_message_iter_recurse(&a, &e);
    auto key = string_at(&e);
    if (!key || !dbus_message_iter_next(&e)) return std::nullopt;
    auto value = string_at(&e);
    if (!value) return std::nullopt;
    out.emplace(std::move(*key), std::move(*value));
    dbus_message_iter_next(&a);
  }
  return out;
}

std::optional<std::vector<std::int32_t>> reply_ints(DBusMessage* reply) {
  DBusMessageIter it;
  // Any reply with arguments gives a vector, possibly empty, so callers check its size: 2 for a
  // selection, 4 for extents.
  if (!first_argument(reply, &it)) return std::nullopt;
  std::vector<std::int32_t> out;
  collect_ints(&it, out);
  return out;
}

std::optional<ObjectRef> reply_relation_target(DBusMessage* reply, std::uint32_t type) {
  DBusMessageIter it, a;
  if (!first_argument(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  dbus_message_iter_recurse(&it, &a);
  // Each relation is a type number followed by an array of targets. The first target of the first
  // relation of `type` that has one is returned.
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    DBusMessageIter s, targets;
    dbus_message_iter_recurse(&a, &s);
    auto t = basic<std::uint32_t>(&s, DBUS_TYPE_UINT32);
    if (t && *t == type && dbus_message_iter_next(&s) && dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&s, &targets);
      if (auto r = ref_at(&targets)) return r;
    }
    dbus_message_iter_next(&a);
  }
  return std::nullopt;
}

std::optional<std::vector<CacheItem>> reply_cache_items(DBusMessage* reply) {
  // The signature is checked up front, so the fixed walk through the fields below needs no
  // per-field type checks. The fields are read in order: object, application (skipped), parent,
  // index, child count, interfaces, name, role, description and states.
  if (!reply || !dbus_message_has_signature(reply, "a((so)(so)(so)iiassusau)")) return std::nullopt;
  DBusMessageIter it, a;
  dbus_message_iter_init(reply, &it);
  dbus_message_iter_recurse(&it, &a);
  std::vector<CacheItem> out;
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    DBusMessageIter f, list;
    dbus_message_iter_recurse(&a, &f);
    CacheItem item;
    item.object = ref_at(&f).value_or(ObjectRef{});
    dbus_message_iter_next(&f);  // the application
    dbus_message_iter_next(&f);
    item.parent = ref_at(&f).value_or(ObjectRef{});
    dbus_message_iter_next(&f);
    // A missing index or count becomes -1. cache_of then leaves the item unlinked to its parent
    // and never complete.
    item.index_in_parent = basic<std::int32_t>(&f, DBUS_TYPE_INT32).value_or(-1);
    dbus_message_iter_next(&f);
    item.child_count = basic<std::int32_t>(&f, DBUS_TYPE_INT32).value_or(-1);
    dbus_message_iter_next(&f);
    dbus_message_iter_recurse(&f, &list);
    while (auto name = string_at(&list)) {
      item.interfaces.push_back(std::move(*name));
      dbus_message_iter_next(&list);
    }
    dbus_message_iter_next(&f);
    // A missing name or description becomes an empty string and a missing role becomes 0, so
    // cached basics never answer none for these.
    item.name = string_at(&f).value_or("");
    dbus_message_iter_next(&f);
    item.role = basic<std::uint32_t>(&f, DBUS_TYPE_UINT32).value_or(0);
    dbus_message_iter_next(&f);
    item.description = string_at(&f).value_or("");
    dbus_message_iter_next(&f);
    dbus_message_iter_recurse(&f, &list);
    while (auto w = basic<std::uint32_t>(&list, DBUS_TYPE_UINT32)) {
      item.states.push_back(*w);
      dbus_message_iter_next(&list);
    }
    out.push_back(std::move(item));
    dbus_message_iter_next(&a);
  }
  return out;
}

}  // namespace pelorin::atspi
