// Method calls on the accessibility bus, many in flight at once: a batch is
// sent without waiting and its replies are collected afterwards, so reading
// a thousand elements costs a few round trips instead of thousands. Runs on
// the caller's thread over the connection the AT-SPI library opened.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::atspi {

// An object on the bus: the application's bus name and the object's path.
struct ObjectRef {
  std::string bus, path;
  bool operator==(const ObjectRef&) const = default;
};

// A method call to send (arguments are appended by the caller).
DBusMessage* method_call(const ObjectRef& to, const char* interface, const char* member);
// org.freedesktop.DBus.Properties.Get(interface, property).
DBusMessage* property_get(const ObjectRef& to, const char* interface, const char* property);

class CallBatch {
 public:
  explicit CallBatch(DBusConnection* connection) : connection_(connection) {}
  ~CallBatch();
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;

  // Queues a call (taking the message), sent over `via` when given, else the
  // batch's connection; returns its index among the replies.
  std::size_t add(DBusMessage* call, DBusConnection* via = nullptr);
  // Sends every queued call, at most `window` waiting at a time, and collects
  // the replies; each call waits at most `timeout_ms`.
  void run(int timeout_ms, std::size_t window = 512);
  // The reply to call `i`; nullptr when it failed or answered an error.
  DBusMessage* reply(std::size_t i) const { return i < replies_.size() ? replies_[i] : nullptr; }

 private:
  DBusConnection* connection_;
  std::vector<DBusMessage*> calls_;
  std::vector<DBusConnection*> via_;
  std::vector<DBusMessage*> replies_;
};

// Readers of a reply's first argument; none when the reply is missing or of another type.
std::optional<std::string> reply_string(DBusMessage* reply);
std::optional<std::uint32_t> reply_uint32(DBusMessage* reply);
std::optional<std::int32_t> reply_int32(DBusMessage* reply);
std::optional<bool> reply_bool(DBusMessage* reply);
// A property value (a variant) holding a string, an int32 or a double.
std::optional<std::string> reply_variant_string(DBusMessage* reply);
std::optional<std::int32_t> reply_variant_int32(DBusMessage* reply);
std::optional<double> reply_variant_double(DBusMessage* reply);
// A variant holding one object reference (so).
std::optional<ObjectRef> reply_variant_ref(DBusMessage* reply);
// An object reference (so).
std::optional<ObjectRef> reply_ref(DBusMessage* reply);
// An array of object references a(so).
std::optional<std::vector<ObjectRef>> reply_refs(DBusMessage* reply);
// An array of 32-bit words au (state sets).
std::optional<std::vector<std::uint32_t>> reply_words(DBusMessage* reply);
// An array of strings as.
std::optional<std::vector<std::string>> reply_strings(DBusMessage* reply);
// A dictionary a{ss}.
std::optional<std::map<std::string, std::string>> reply_string_map(DBusMessage* reply);
// All int32 arguments of the reply, in order (a rectangle (iiii), a range ii).
std::optional<std::vector<std::int32_t>> reply_ints(DBusMessage* reply);
// Relations a(ua(so)): the first target of relation `type`, if any.
std::optional<ObjectRef> reply_relation_target(DBusMessage* reply, std::uint32_t type);

// One element as an application's cache lists it (org.a11y.atspi.Cache GetItems).
struct CacheItem {
  ObjectRef object, parent;
  std::int32_t index_in_parent = -1, child_count = -1;
  std::vector<std::string> interfaces;
  std::string name, description;
  std::uint32_t role = 0;
  std::vector<std::uint32_t> states;
};
// The items of a GetItems reply; none when the reply has another shape.
std::optional<std::vector<CacheItem>> reply_cache_items(DBusMessage* reply);

// The path AT-SPI uses for "no object".
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

// Whether `ref` names an object (not "no object", not an empty reference).
inline bool is_object(const ObjectRef& ref) { return !ref.bus.empty() && !ref.path.empty() && ref.path != kNullPath; }

}  // namespace pelorin::atspi
