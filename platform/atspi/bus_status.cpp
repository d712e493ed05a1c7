#include "platform/atspi/bus_status.h"

#include <gio/gio.h>

#include <cstring>

namespace pelorin::atspi {
namespace {

constexpr const char* kName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr int kTimeoutMs = 2000;

// Whether this session has a bus to connect to: an address in
// DBUS_SESSION_BUS_ADDRESS, or else the per-user bus socket in the runtime
// folder, the two places GIO looks before it falls back to starting a bus of
// its own ("autolaunch"). A started bus, and the accessibility bus launcher
// that it starts in turn, would outlive a helper that only asked a question.
bool session_bus_known() {
  // An address is a list tried in order: one that names autolaunch anywhere may start a bus.
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return !strstr(address, "autolaunch:");
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

GDBusConnection* session_bus() {
  if (!session_bus_known()) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

std::optional<std::string> address_of(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.a11y.Bus", "GetAddress", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(reply);
  return out;
}

bool has_address(GDBusConnection* bus) { return address_of(bus).has_value(); }

std::optional<bool> status_property(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.Status", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> out;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

bool set_status_property(GDBusConnection* bus, const char* name, bool on) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kName, kPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", name, g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

bool is_enabled(GDBusConnection* bus) { return status_property(bus, "IsEnabled").value_or(false); }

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
  set_status_property(bus, "IsEnabled", true);
  bool ok = has_address(bus) && is_enabled(bus);
  g_object_unref(bus);
  return ok;
}

std::optional<bool> screen_reader_enabled() {
  GDBusConnection* bus = session_bus();
  if (!bus) return std::nullopt;
  auto on = status_property(bus, "ScreenReaderEnabled");
  g_object_unref(bus);
  return on;
}

bool set_screen_reader_enabled(bool on) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  bool ok = set_status_property(bus, "ScreenReaderEnabled", on);
  g_object_unref(bus);
  return ok;
}

std::optional<std::string> bus_address() {
  if (const char* a = g_getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
  GDBusConnection* bus = session_bus();
  if (!bus) return std::nullopt;
  auto out = address_of(bus);
  g_object_unref(bus);
  return out;
}

}  // namespace pelorin::atspi
