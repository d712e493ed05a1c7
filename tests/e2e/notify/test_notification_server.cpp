// A notification service for the tests: owns org.freedesktop.Notifications on
// the session bus, records every call as one JSON line on standard output and
// emits the service's signals when told to on standard input.
//
// Options: --no-actions (capabilities without "actions").
// Output lines: {"ready":true} once the name is owned, then one object per call:
//   {"call":"Notify","id":N,"replaces":R,"app":..,"summary":..,"body":..,"actions":[..],"hints":{..},"at":ms}
//   {"call":"CloseNotification","id":N,"at":ms}, {"call":"GetCapabilities",...}, {"call":"GetServerInformation",...}
// Input lines:
//   invoke <id> <key>    ActionInvoked(id, key), then NotificationClosed(id, 2) as services do after a button
//   action <id> <key>    ActionInvoked(id, key) alone, whatever the notification offered
//   close <id> <reason>  NotificationClosed(id, reason)
// CloseNotification of a shown notification emits NotificationClosed(id, 3).
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

// The Notify input arguments must match the format string in on_call. Only the methods listed here
// reach on_call.
const char* k_introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Set once in main; emit_signal sends on it.
GDBusConnection* g_bus = nullptr;
// Cleared by --no-actions, which changes only the GetCapabilities answer.
bool g_actions = true;
// Starts at 1, so 0 is never handed out, and a replaces value of 0 always means a new
// notification.
guint32 g_next_id = 1;
// Ids currently shown. An id leaves the set when closed, so each shown notification gets at most
// one NotificationClosed.
std::set<guint32> g_shown;

// Wall-clock milliseconds since the epoch, used for every "at" field so tests can order and time
// calls.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string quote(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// Flushed per line so that a test reading the pipe sees each record immediately.
void emit_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void emit_signal(const char* name, GVariant* args) {
  g_dbus_connection_emit_signal(g_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                name, args, nullptr);
  // Blocks until the signal is written out, so the "done" line that on_input prints afterwards
  // comes after the signal has been sent.
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
}

void close_shown(guint32 id, guint32 reason) {
  // erase returns 1 only for a shown id, so unknown or already closed ids emit nothing.
  if (g_shown.erase(id)) emit_signal("NotificationClosed", g_variant_new("(uu)", id, reason));
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string m(method);
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter *actions, *hints;
    gint32 timeout;
    // The strings are borrowed from params. The actions and hints come out as iterators, which are
    // freed after the line is built.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    // Replacing shown id 5 keeps id 5. Replacing 5 after it has closed, or passing 0, takes the
    // next fresh id.
    guint32 id = replaces && g_shown.contains(replaces) ? replaces : g_next_id++;
    g_shown.insert(id);
    std::ostringstream line;
    line << "{\"call\":\"Notify\",\"id\":" << id << ",\"replaces\":" << replaces << ",\"app\":" << quote(app)
         << ",\"summary\":" << quote(summary) << ",\"body\":" << quote(body) << ",\"actions\":[";
    const gchar* a;
    bool first = true;
    // g_variant_iter_loop frees the previous round's values itself, so no free is needed inside
    // the loop.
    while (g_variant_iter_loop(actions, "&s", &a)) {
      line << (first ? "" : ",") << quote(a);
      first = false;
    }
    line << "],\"hints\":{";
    const gchar* key;
    GVariant* value;
    first = true;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      // String hints are copied as they are, and other types are printed in GVariant text form, so
      // a boolean true becomes "true". Every hint value therefore appears as a JSON string.
      gchar* text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_dup_string(value, nullptr)
                                                                       : g_variant_print(value, FALSE);
      line << (first ? "" : ",") << quote(key) << ":" << quote(text);
      g_free(text);
      first = false;
    }
    line << "},\"at\":" << now_ms() << "}";
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    emit_line(line.str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (m == "CloseNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    emit_line("{\"call\":\"CloseNotification\",\"id\":" + std::to_string(id) + ",\"at\":" + std::to_string(now_ms()) +
              "}");
    // The reply goes out before close_shown, so NotificationClosed(id, 3) follows the reply, and
    // only for a shown id.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    close_shown(id, 3);
  } else if (m == "GetCapabilities") {
    emit_line("{\"call\":\"GetCapabilities\",\"at\":" + std::to_string(now_ms()) + "}");
    const gchar* with[] = {"actions", "body", "body-markup", "sound", nullptr};
    // Without actions, "sound" is left out as well.
    const gchar* without[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", g_actions ? with : without));
  } else if (m == "GetServerInformation") {
    emit_line("{\"call\":\"GetServerInformation\",\"at\":" + std::to_string(now_ms()) + "}");
    // Name, vendor, version and specification version, in that order.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test-notifications", "pelorin tests",
                                                                     "1", "1.2"));
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  // At the end of input, or on a read error, the loop quits and main returns 0.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // No text means no complete line was available yet.
  if (!text) return G_SOURCE_CONTINUE;
  std::istringstream in(text);
  g_free(text);
  std::string command;
  // id stays 0 when the line has no readable number.
  guint32 id = 0;
  in >> command >> id;
  if (command == "invoke") {
    std::string key;
    in >> key;
    emit_signal("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
    close_shown(id, 2);
  } else if (command == "action") {
    std::string key;
    in >> key;
    emit_signal("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
  } else if (command == "close") {
    // A missing reason defaults to 2.
    guint32 reason = 2;
    in >> reason;
    close_shown(id, reason);
  }
  // Printed for every line, unknown commands included, so a test can wait until its command has
  // been handled. It echoes the parsed id.
  emit_line("{\"done\":" + std::to_string(id) + "}");
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // --no-actions is recognised anywhere, and other arguments are ignored.
    if (std::strcmp(argv[i], "--no-actions") == 0) g_actions = false;
  }
  GError* error = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  static const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(g_bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVtable, nullptr,
                                    nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  // 1 means primary owner. A failed call leaves result at 0 and also exits 1.
  if (result != 1) {
    std::fputs("could not own org.freedesktop.Notifications\n", stderr);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched too, so closing standard input still calls on_input, which then sees EOF.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  // Printed once the name is owned. Calls are served when the loop starts running.
  emit_line("{\"ready\":true}");
  g_main_loop_run(loop);
  return 0;
}
