// A stand-in for the desktop's tray host, for the window tests (private D-Bus
// session):
//   sni-host watch             owns org.kde.StatusNotifierWatcher, accepts item
//                              registrations and prints one JSON line for each
//                              ({"service": <bus name>, "path": <object path>})
//   sni-host item <service> <path>
//                              prints the item's Title, IconName, label and menu
//                              (com.canonical.dbusmenu GetLayout) as JSON, each
//                              menu label as a host shows it (access keys read)
//   sni-host click <service> <path> <menu item label as shown>
//                              sends the menu's "clicked" event for that item
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* k_watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string registered_items;

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    g_variant_get(parameters, "(&s)", &arg);
    // An item names its object path (or its bus name); the sender is its bus name.
    std::string service = arg[0] == '/' ? sender : arg;
    // An item may name its object path or its bus name: "/org/x/Item" sent from ":1.7" gives
    // service ":1.7" and path "/org/x/Item", while ":1.7" alone gives service ":1.7" and the path
    // "/StatusNotifierItem". An empty argument has no leading '/', so it gives an empty service
    // and the default path.
    std::string path = arg[0] == '/' ? arg : "/StatusNotifierItem";
    std::printf("{\"service\":\"%s\",\"path\":\"%s\"}\n", service.c_str(), path.c_str());
    // Flushed at once so that a test reading the pipe sees each registration as it happens.
    std::fflush(stdout);
    // Only the latest registration is kept, and each new one overwrites it. The value is the
    // service followed directly by the path, for example ":1.7/StatusNotifierItem". It is both the
    // signal's argument and the one entry that on_get reports.
    registered_items = service + path;
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", registered_items.c_str()),
                                  nullptr);
  }
  // Every method, including RegisterStatusNotifierHost, gets an empty reply, because only item
  // registration has any effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers property reads: the host always counts as registered and the protocol version is 0. Any
// other property name gets the item list.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const gchar* items[] = {registered_items.c_str(), nullptr};
  // The list holds zero entries before the first registration and exactly one after it.
  return g_variant_new_strv(registered_items.empty() ? nullptr : items, registered_items.empty() ? 0 : 1);
}

int watch() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "sni-host: %s\n", error->message);
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_watcher_xml, nullptr);
  // on_call serves the methods and on_get the properties. There is no setter, which matches the
  // read-only properties in k_watcher_xml.
  static const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};
  // The object is registered before the name is requested, so calls arriving as soon as the name
  // is owned already find it.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, nullptr, nullptr,
                                    nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "sni-host: %s\n", error->message);
    return 2;
  }
  g_variant_unref(reply);
  // Printed only after RequestName has returned, so a test can wait for this line before starting
  // items.
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop, so the watcher runs until the process is killed.
  g_main_loop_run(loop);
  return 0;
}

// Reads one property through org.freedesktop.DBus.Properties.Get with a 5 s timeout and unwraps
// the outer variant. It returns nullptr on any failure and drops the error. The caller owns the
// result and must unref it.
GVariant* get_property(GDBusConnection* bus, const char* service, const char* path, const char* iface,
                       const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out + "\"";
}

// Returns the JSON literal null when the property cannot be read or is not a string, so the caller
// can paste the result straight into JSON.
std::string string_property(GDBusConnection* bus, const char* service, const char* path, const char* name) {
  GVariant* v = get_property(bus, service, path, "org.kde.StatusNotifierItem", name);
  if (!v) return "null";
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? json_string(g_variant_get_string(v, nullptr))
                                                                   : "null";
  g_variant_unref(v);
  return out;
}

// A dbusmenu label as hosts show it: a single "_" marks the access key and is
// not shown, "__" shows one underscore.
std::string shown_label(const char* label) {
  std::string out;
  for (const char* p = label; *p; ++p) {
    if (*p != '_') {
      out += *p;
    } else if (p[1] == '_') {
      out += '_';
      ++p;
    }
  }
  return out;
}

// The menu's top-level entries: (id, properties, children) from GetLayout.
struct MenuEntry {
  // The dbusmenu item id, which click sends back in the Event call.
  int id;
  // Already passed through shown_label, so it compares directly with what a host shows.
  std::string label;
  // Stays true unless the item sends "enabled".
  bool enabled;
  // True only when the item's "type" is exactly "separator".
  bool separator;
};

std::vector<MenuEntry> menu_entries(GDBusConnection* bus, const char* service, const std::string& menu_path) {
  std::vector<MenuEntry> out;
  const gchar* none[] = {nullptr};
  // The arguments are parent 0 (the root), depth -1 (all levels) and an empty property list, which
  // asks for every property. The reply type is left unchecked.
  GVariant* reply = g_dbus_connection_call_sync(bus, service, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                                g_variant_new("(ii^as)", 0, -1, none), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // If the call fails, the result is an empty menu rather than an error.
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  // "@" keeps the root as a GVariant so that its children can be walked. The revision is read but
  // not used.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // Child 2 of (ia{sv}av) is the array of children. Only this top level is walked, and deeper
  // levels are ignored.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e{0, "", true, false};
    GVariant* props = nullptr;
    // The nullptr skips the entry's own children.
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* text = nullptr;
    // "&s" borrows from props, so the label is copied by shown_label before props is unreffed.
    if (g_variant_lookup(props, "label", "&s", &text)) e.label = shown_label(text);
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    const gchar* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type)) e.separator = std::strcmp(type, "separator") == 0;
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

std::string menu_path(GDBusConnection* bus, const char* service, const char* path) {
  GVariant* v = get_property(bus, service, path, "org.kde.StatusNotifierItem", "Menu");
  if (!v) return "";
  // The Menu property is an object path, which g_variant_get_string also accepts.
  std::string out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

int item(GDBusConnection* bus, const char* service, const char* path) {
  std::string menu = menu_path(bus, service, path);
  // An empty path means the Menu property could not be read.
  if (menu.empty()) {
    std::fprintf(stderr, "sni-host: the item has no menu\n");
    return 1;
  }
  // Title, IconName and XAyatanaLabel each print as a JSON string or null.
  std::printf("{\"title\":%s,\"icon\":%s,\"label\":%s,\"menu\":[", string_property(bus, service, path, "Title").c_str(),
              string_property(bus, service, path, "IconName").c_str(),
              string_property(bus, service, path, "XAyatanaLabel").c_str());
  bool first = true;
  // Entries keep GetLayout's order. A failed GetLayout prints an empty array and still exits 0.
  for (const auto& e : menu_entries(bus, service, menu)) {
    std::printf("%s{\"label\":%s,\"enabled\":%s,\"separator\":%s}", first ? "" : ",", json_string(e.label.c_str()).c_str(),
                e.enabled ? "true" : "false", e.separator ? "true" : "false");
    first = false;
  }
  std::printf("]}\n");
  return 0;
}

int click(GDBusConnection* bus, const char* service, const char* path, const char* label) {
  std::string menu = menu_path(bus, service, path);
  for (const auto& e : menu_entries(bus, service, menu)) {
    // The label is compared in its shown form, so the caller passes "File" for "_File". When
    // labels repeat, the first one wins.
    if (e.label != label) continue;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, service, menu.c_str(), "com.canonical.dbusmenu", "Event",
                                                  g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "sni-host: clicking %s: %s\n", label, error ? error->message : "no reply");
      g_clear_error(&error);
      return 1;
    }
    g_variant_unref(reply);
    return 0;
  }
  std::fprintf(stderr, "sni-host: no menu item labelled %s\n", label);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // watch is dispatched first because it opens its own connection and reports the error.
  if (argc == 2 && std::strcmp(argv[1], "watch") == 0) return watch();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The other commands exit 2 without a message when there is no session bus.
  if (!bus) return 2;
  if (argc == 4 && std::strcmp(argv[1], "item") == 0) return item(bus, argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "click") == 0) return click(bus, argv[2], argv[3], argv[4]);
  // Any other command, or a wrong argument count, ends here.
  std::fprintf(stderr, "usage: sni-host watch | item <service> <path> | click <service> <path> <label>\n");
  return 2;
}
