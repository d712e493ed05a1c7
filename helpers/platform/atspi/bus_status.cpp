/*
 * Checks and turns on the session's accessibility bus through GDBus calls to the bus launcher on
 * the session bus. Each public function opens its own session bus reference. It counts the bus as
 * usable only when GetAddress gives a non-empty address and the IsEnabled property reads true. It
 * drops the reference before returning.
 */
#include "helpers/platform/atspi/bus_status.h"

#include <gio/gio.h>

namespace pelorin::atspi {
namespace {

constexpr const char* kName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr int kTimeoutMs = 2000;

// Returns a new reference, or null when no session bus can be reached; every caller unrefs it.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

bool has_address(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.a11y.Bus", "GetAddress", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  const char* address = nullptr;
  // "&s" borrows the string from the reply, so the string is tested before the reply is
  // unreferenced.
  g_variant_get(reply, "(&s)", &address);
  bool ok = address && *address;
  g_variant_unref(reply);
  return ok;
}

bool is_enabled(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A missing value, a non-boolean value and false all count as disabled.
  bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

}  // namespace

bool accessibility_enabled() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  bool ok = has_address(bus) && is_enabled(bus);
  g_object_unref(bus);
  return ok;
}

bool enable_accessibility() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kName, kPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  // The Set reply is dropped unread; success is judged only by reading both values back.
  if (reply) g_variant_unref(reply);
  bool ok = has_address(bus) && is_enabled(bus);
  g_object_unref(bus);
  return ok;
}

}  // namespace pelorin::atspi
