// An application on the accessibility bus that lies to whoever reads it, for
// the end-to-end tests of the accessibility reads (speaker watcher, remote
// control). It registers with the registry like any toolkit would, then:
//   - answers GetApplicationBusAddress with the address it is given
//     (--address A), for instance one that makes a D-Bus client run a program
//     ("unixexec:path=/usr/bin/touch,argv1=/tmp/marker");
//   - lets its window claim --children N children (in ChildCount and in its
//     cache's listing) while its child list holds one; every index below N
//     answers that one child. With --endless the label does the same, each of
//     its children the label itself: a tree without end;
//   - with --launcher A, instead of all this, owns the accessibility bus
//     launcher's name on the session bus (org.a11y.Bus) and answers
//     GetAddress with A, accessibility switched on (org.a11y.Status); with
//     --hang as well it never answers GetAddress, printing {"asked":true} for
//     each time it is asked;
//   - with --stuck P, first binds a Unix socket at path P whose listen queue
//     it keeps full and never accepts from, so that a connect to it waits
//     without end: an address to hand out with --address or --launcher.
// Its tree: application > window "Hostile meeting" > label "Mallory Hostile is
// speaking". On a display it also maps an X window of class
// "pelorin-hostile-a11y-app", so that a window list finds its process.
// Prints {"ready":true} once registered; ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kWindow = "/org/a11y/atspi/accessible/window";
constexpr const char* kLabel = "/org/a11y/atspi/accessible/label";
constexpr const char* kCache = "/org/a11y/atspi/cache";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";

constexpr const char* kInterfaces = R"xml(
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
</node>)xml";

constexpr const char* kLauncherInterfaces = R"xml(
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>)xml";

struct Options {
  std::string address;
  std::int32_t children = 1;
  bool endless = false;
  bool hang = false;
  std::string stuck;                    // a path for a socket that takes no connection
  std::optional<std::string> launcher;  // the accessibility bus address to hand out as the launcher
};
Options options;
GDBusConnection* bus = nullptr;

struct Object {
  const char* path;
  const char* parent;
  const char* name;
  AtspiRole role;
  std::int32_t child_count() const {
    return path == kRoot ? 1 : path == kWindow || (path == kLabel && options.endless) ? options.children : 0;
  }
  const char* child() const {
    return path == kRoot ? kWindow : path == kWindow || (path == kLabel && options.endless) ? kLabel : nullptr;
  }
};

const Object kObjects[] = {
    {kRoot, nullptr, "pelorin-hostile-a11y-app", ATSPI_ROLE_APPLICATION},
    {kWindow, kRoot, "Hostile meeting", ATSPI_ROLE_FRAME},
    {kLabel, kWindow, "Mallory Hostile is speaking", ATSPI_ROLE_LABEL},
};

const Object* object_at(const char* path) {
  for (const auto& o : kObjects) {
    if (!std::strcmp(o.path, path)) return &o;
  }
  return nullptr;
}

// A reply of one value.
GVariant* one(GVariant* v) { return g_variant_new_tuple(&v, 1); }

GVariant* ref(const char* path) { return g_variant_new("(so)", g_dbus_connection_get_unique_name(bus), path); }

GVariant* parent_ref(const Object& o) {
  return o.parent ? ref(o.parent) : g_variant_new("(so)", kRegistry, kRoot);
}

GVariant* states() {
  std::uint64_t bits = 0;
  for (auto s : {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}) {
    bits |= std::uint64_t{1} << s;
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&b, "u", static_cast<guint32>(bits));
  g_variant_builder_add(&b, "u", static_cast<guint32>(bits >> 32));
  return g_variant_builder_end(&b);
}

GVariant* interfaces(const Object& o) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&b, "s", "org.a11y.atspi.Accessible");
  if (o.path == kRoot) g_variant_builder_add(&b, "s", "org.a11y.atspi.Application");
  return g_variant_builder_end(&b);
}

GVariant* children(const Object& o) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
  if (o.child()) g_variant_builder_add_value(&b, ref(o.child()));
  return g_variant_builder_end(&b);
}

GVariant* cache_items() {
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
  for (const auto& o : kObjects) {
    GVariantBuilder item;
    g_variant_builder_init(&item, G_VARIANT_TYPE("((so)(so)(so)iiassusau)"));
    g_variant_builder_add_value(&item, ref(o.path));
    g_variant_builder_add_value(&item, ref(kRoot));
    g_variant_builder_add_value(&item, parent_ref(o));
    g_variant_builder_add(&item, "i", o.parent ? 0 : -1);
    g_variant_builder_add(&item, "i", o.child_count());
    g_variant_builder_add_value(&item, interfaces(o));
    g_variant_builder_add(&item, "s", o.name);
    g_variant_builder_add(&item, "u", static_cast<guint32>(o.role));
    g_variant_builder_add(&item, "s", "");
    g_variant_builder_add_value(&item, states());
    g_variant_builder_add_value(&items, g_variant_builder_end(&item));
  }
  return one(g_variant_builder_end(&items));
}

void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  auto reply = [call](GVariant* v) { g_dbus_method_invocation_return_value(call, v); };
  if (!std::strcmp(interface, "org.a11y.atspi.Cache")) return reply(cache_items());
  if (!std::strcmp(method, "GetApplicationBusAddress")) return reply(g_variant_new("(s)", options.address.c_str()));
  const Object* o = object_at(path);
  if (!o) {
    return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
  }
  if (!std::strcmp(method, "GetRole")) return reply(g_variant_new("(u)", static_cast<guint32>(o->role)));
  if (!std::strcmp(method, "GetState")) return reply(one(states()));
  if (!std::strcmp(method, "GetInterfaces")) return reply(one(interfaces(*o)));
  if (!std::strcmp(method, "GetChildren")) return reply(one(children(*o)));
  if (!std::strcmp(method, "GetIndexInParent")) return reply(g_variant_new("(i)", o->parent ? 0 : -1));
  if (!std::strcmp(method, "GetAttributes")) return reply(g_variant_new_parsed("(@a{ss} {},)"));
  if (!std::strcmp(method, "GetRelationSet")) return reply(g_variant_new_parsed("(@a(ua(so)) [],)"));
  if (!std::strcmp(method, "GetChildAtIndex")) {
    gint32 i = 0;
    g_variant_get(params, "(i)", &i);
    if (!o->child() || i < 0 || i >= o->child_count()) {
      return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such child");
    }
    return reply(one(ref(o->child())));
  }
  g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property, GError**,
                 gpointer) {
  const Object* o = object_at(path);
  if (!o) return nullptr;
  if (!std::strcmp(property, "Name")) return g_variant_new_string(o->name);
  if (!std::strcmp(property, "Description")) return g_variant_new_string("");
  if (!std::strcmp(property, "Parent")) return parent_ref(*o);
  if (!std::strcmp(property, "ChildCount")) return g_variant_new_int32(o->child_count());
  if (!std::strcmp(property, "ToolkitName")) return g_variant_new_string("hostile");
  if (!std::strcmp(property, "Version") || !std::strcmp(property, "AtspiVersion")) return g_variant_new_string("2.1");
  if (!std::strcmp(property, "Id")) return g_variant_new_int32(0);
  return nullptr;
}

gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, GError**,
                gpointer) {
  return TRUE;  // the registry may number the application: accepted and forgotten
}

std::string accessibility_bus_address() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return {};
  GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            nullptr);
  std::string out;
  if (r) {
    const char* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    out = s ? s : "";
    g_variant_unref(r);
  }
  return out;
}

void on_launcher_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* call, gpointer) {
  if (options.hang) {
    g_object_ref(call);  // held, never answered: the caller waits for its time-out
    std::printf("{\"asked\":true}\n");
    std::fflush(stdout);
    return;
  }
  g_dbus_method_invocation_return_value(call, g_variant_new("(s)", options.launcher->c_str()));
}

GVariant* on_launcher_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer) {
  return g_variant_new_boolean(TRUE);
}

// Serves the launcher's name on the session bus; false when it cannot be had.
bool serve_launcher() {
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kLauncherInterfaces, nullptr);
  const GDBusInterfaceVTable vtable{on_launcher_call, on_launcher_get, on_set, {}};
  for (const char* interface : {"org.a11y.Bus", "org.a11y.Status"}) {
    g_dbus_connection_register_object(bus, "/org/a11y/bus", g_dbus_node_info_lookup_interface(info, interface), &vtable,
                                      nullptr, nullptr, nullptr);
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.a11y.Bus", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  guint32 answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  return answer == 1;  // the primary owner
}

// Binds a Unix socket at `path` with a listen queue of one and fills the
// queue with connections of its own that are never accepted; the socket and
// those connections stay open for the process's life.
bool hold_full_socket(const std::string& path) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (path.size() >= sizeof to.sun_path) return false;
  std::memcpy(to.sun_path, path.data(), path.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 || ::listen(listener, 0) != 0) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      const bool full = errno == EAGAIN;
      ::close(client);
      return full;
    }
  }
  return false;
}

// A plain X window owned by this process (_NET_WM_PID), so window lists see it.
void show_x_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(d, w, "Hostile meeting");
  XClassHint hint{const_cast<char*>("pelorin-hostile-a11y-app"), const_cast<char*>("pelorin-hostile-a11y-app")};
  XSetClassHint(d, w, &hint);
  long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  XFlush(d);  // the connection stays open for the process's life
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer loop) {
  char buffer[256];
  if (::read(0, buffer, sizeof buffer) <= 0) g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// Shows the X window, says it is ready and serves until standard input closes.
int run() {
  show_x_window();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--endless" || name == "--hang") {
      (name == "--endless" ? options.endless : options.hang) = true;
      continue;
    }
    if (i + 1 == argc) break;
    const char* value = argv[++i];
    if (name == "--address") options.address = value;
    if (name == "--children") options.children = static_cast<std::int32_t>(std::atoll(value));
    if (name == "--launcher") options.launcher = value;
    if (name == "--stuck") options.stuck = value;
  }
  if (!options.stuck.empty() && !hold_full_socket(options.stuck)) {
    std::fprintf(stderr, "hostile app: no full socket at %s\n", options.stuck.c_str());
    return 1;
  }
  if (options.launcher) {
    if (!serve_launcher()) {
      std::fprintf(stderr, "hostile app: the launcher's name could not be had\n");
      return 1;
    }
    return run();
  }
  std::string address = accessibility_bus_address();
  GError* error = nullptr;
  if (!address.empty()) {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!bus) {
    std::fprintf(stderr, "hostile app: no accessibility bus: %s\n", error ? error->message : "no address");
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  const GDBusInterfaceVTable vtable{on_call, on_get, on_set, {}};
  auto serve = [&](const char* path, const char* interface) {
    g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(info, interface), &vtable, nullptr,
                                      nullptr, nullptr);
  };
  for (const auto& o : kObjects) serve(o.path, "org.a11y.atspi.Accessible");
  serve(kRoot, "org.a11y.atspi.Application");
  serve(kCache, "org.a11y.atspi.Cache");

  GVariant* embedded = g_dbus_connection_call_sync(
      bus, kRegistry, kRoot, "org.a11y.atspi.Socket", "Embed",
      g_variant_new("((so))", g_dbus_connection_get_unique_name(bus), kRoot), G_VARIANT_TYPE("((so))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!embedded) {
    std::fprintf(stderr, "hostile app: the registry refused: %s\n", error ? error->message : "?");
    return 1;
  }
  g_variant_unref(embedded);
  return run();
}
