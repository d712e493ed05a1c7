#include "platform/atspi/bus_status.h"

#include <dbus/dbus.h>
#include <glib.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/atspi/bus_dial.h"

namespace pelorin::atspi {
namespace {

constexpr const char* kName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
constexpr int kTimeoutMs = 2000;

// This session's bus address when the session has a bus to connect to: the
// address in DBUS_SESSION_BUS_ADDRESS, or else the per-user bus socket in the
// runtime folder, the two places a client looks before it falls back to
// starting a bus of its own ("autolaunch"). A started bus, and the
// accessibility bus launcher that it starts in turn, would outlive a helper
// that only asked a question. Whichever address it is, it is dialled only
// when it is a Unix socket (open_bus): an address naming "autolaunch:" or
// "unixexec:" gets no connection.
std::optional<std::string> session_address() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  std::optional<std::string> out;
  if (g_file_test(socket, G_FILE_TEST_EXISTS)) {
    if (char* escaped = dbus_address_escape_value(socket)) {
      out = std::string("unix:path=") + escaped;
      dbus_free(escaped);
    }
  }
  g_free(socket);
  return out;
}

struct Unref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
using SessionBus = std::unique_ptr<DBusConnection, Unref>;

// The session bus, one connection kept for the process (opened again once it
// is lost): every question costs a round trip, not a connection of its own.
// libdbus, already the accessibility bus's library, instead of GIO's bus
// client, which starts a thread and registers its types for a single call.
// Each caller holds a reference of its own, so a lost connection replaced by
// another thread stays valid for a caller still using it. None when there is
// no session bus to dial, with the reason in `why`.
SessionBus session_bus(DialFailure* why = nullptr) {
  static std::mutex mutex;
  static DBusConnection* kept = nullptr;
  std::lock_guard lock(mutex);
  if (kept && !dbus_connection_get_is_connected(kept)) {
    dbus_connection_close(kept);  // a private connection is closed before its last reference goes
    dbus_connection_unref(kept);
    kept = nullptr;
  }
  if (!kept) {
    auto address = session_address();
    if (why) *why = DialFailure::absent;
    if (address) kept = open_bus(*address, kTimeoutMs, why);
    if (!kept) return nullptr;
  }
  return SessionBus(dbus_connection_ref(kept));
}

// The answer to a question that could not be asked for `why`: "no" without a
// session bus, none when this process could not dial it.
std::optional<bool> unasked(DialFailure why) {
  if (why == DialFailure::local) return std::nullopt;
  return false;
}

// A call to the launcher and its reply when it is a method return of
// signature `signature`; nullptr otherwise (the caller unrefs it).
DBusMessage* ask(DBusConnection* bus, DBusMessage* call, std::string_view signature) {
  if (!call) return nullptr;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kTimeoutMs, nullptr);
  dbus_message_unref(call);
  if (reply && (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                signature != dbus_message_get_signature(reply))) {
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

std::optional<std::string> address_of(DBusConnection* bus) {
  DBusMessage* reply = ask(bus, dbus_message_new_method_call(kName, kPath, "org.a11y.Bus", "GetAddress"), "s");
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  std::optional<std::string> out;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address && *address) {
    out = address;
  }
  dbus_message_unref(reply);
  return out;
}

bool has_address(DBusConnection* bus) { return address_of(bus).has_value(); }

std::optional<bool> status_property(DBusConnection* bus, const char* name) {
  DBusMessage* call = dbus_message_new_method_call(kName, kPath, kProperties, "Get");
  if (call) dbus_message_append_args(call, DBUS_TYPE_STRING, &kStatus, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusMessage* reply = ask(bus, call, "v");
  if (!reply) return std::nullopt;
  std::optional<bool> out;
  DBusMessageIter it, value;
  if (dbus_message_iter_init(reply, &it)) {
    dbus_message_iter_recurse(&it, &value);
    if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
      dbus_bool_t on = FALSE;
      dbus_message_iter_get_basic(&value, &on);
      out = on != FALSE;
    }
  }
  dbus_message_unref(reply);
  return out;
}

bool set_status_property(DBusConnection* bus, const char* name, bool on) {
  DBusMessage* call = dbus_message_new_method_call(kName, kPath, kProperties, "Set");
  if (call) {
    const dbus_bool_t value = on ? TRUE : FALSE;
    DBusMessageIter it, variant;
    dbus_message_iter_init_append(call, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &kStatus);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    dbus_message_iter_close_container(&it, &variant);
  }
  DBusMessage* reply = ask(bus, call, "");
  if (reply) dbus_message_unref(reply);
  return reply != nullptr;
}

bool is_enabled(DBusConnection* bus) { return status_property(bus, "IsEnabled").value_or(false); }

}  // namespace

std::optional<bool> accessibility_enabled() {
  DialFailure why{};
  auto bus = session_bus(&why);
  if (!bus) return unasked(why);
  return has_address(bus.get()) && is_enabled(bus.get());
}

std::optional<bool> enable_accessibility() {
  DialFailure why{};
  auto bus = session_bus(&why);
  if (!bus) return unasked(why);
  set_status_property(bus.get(), "IsEnabled", true);
  return has_address(bus.get()) && is_enabled(bus.get());
}

bool accessibility_trusted(bool prompt) {
  return (prompt ? enable_accessibility() : accessibility_enabled()).value_or(true);
}

std::optional<bool> screen_reader_enabled() {
  auto bus = session_bus();
  if (!bus) return std::nullopt;
  return status_property(bus.get(), "ScreenReaderEnabled");
}

bool set_screen_reader_enabled(bool on) {
  auto bus = session_bus();
  return bus && set_status_property(bus.get(), "ScreenReaderEnabled", on);
}

std::optional<std::string> bus_address() {
  if (const char* a = g_getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
  auto bus = session_bus();
  if (!bus) return std::nullopt;
  return address_of(bus.get());
}

}  // namespace pelorin::atspi
