/*
 * Finds the process behind each application on the accessibility bus. registered() asks the
 * registry root for its children in one batch and drops references that are not objects. A second
 * batch then asks the bus daemon for each child's Unix process id. application_pids and
 * application_root each run both batches afresh on every call. All calls go over the one
 * connection that accessibility_bus opens lazily, and they use the timeout set by
 * set_call_timeout.
 */
#include "platform/atspi/applications.h"

#include "platform/atspi/bus_dial.h"
#include "platform/atspi/bus_status.h"

namespace pelorin::atspi {
namespace {

const ObjectRef kRegistryRoot{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

int timeout_ms = 800;  // what the AT-SPI library allows a call by default

// Returns null when the call cannot be built; no argument is appended then.
DBusMessage* process_query(const std::string& bus_name) {
  DBusMessage* m = method_call(ObjectRef{DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS,
                               "GetConnectionUnixProcessID");
  const char* name = bus_name.c_str();
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return m;
}

struct Registered {
  ObjectRef root;
  std::int32_t pid = 0;  // 0: unknown
};

// The registry's applications, in its order, each with its process.
std::vector<Registered> registered() {
  std::vector<Registered> out;
  DBusConnection* bus = accessibility_bus();
  if (!bus) return out;
  CallBatch list(bus);
  list.add(method_call(kRegistryRoot, "org.a11y.atspi.Accessible", "GetChildren"));
  list.run(call_timeout());
  auto roots = reply_refs(list.reply(0));
  if (!roots) return out;
  std::erase_if(*roots, [](const ObjectRef& r) { return !is_object(r); });
  CallBatch pids(bus);
  for (const auto& r : *roots) pids.add(process_query(r.bus));
  pids.run(call_timeout());
  for (std::size_t i = 0; i < roots->size(); ++i) {
    // A failed reply becomes pid 0, so there is still one Registered per root and reply i stays
    // paired with root i.
    auto pid = reply_uint32(pids.reply(i)).value_or(0);
    out.push_back(Registered{std::move((*roots)[i]), static_cast<std::int32_t>(pid)});
  }
  return out;
}

}  // namespace

DBusConnection* accessibility_bus() {
  // The result is kept even when it is nullptr, so a bus that could not be reached is never tried
  // again in this process.
  static DBusConnection* const kBus = []() -> DBusConnection* {
    auto address = bus_address();
    return address ? open_bus(*address, call_timeout()) : nullptr;
  }();
  return kBus;
}

std::vector<std::int32_t> application_pids() {
  std::vector<std::int32_t> out;
  for (const auto& app : registered()) {
    if (app.pid > 0) out.push_back(app.pid);
  }
  return out;
}

std::optional<ObjectRef> application_root(std::int32_t pid) {
  for (auto& app : registered()) {
    // Returns the first application the registry lists for pid.
    if (app.pid == pid) return std::move(app.root);
  }
  return std::nullopt;
}

std::optional<std::int32_t> process_of(const std::string& bus_name) {
  DBusConnection* bus = accessibility_bus();
  if (!bus) return std::nullopt;
  CallBatch call(bus);
  call.add(process_query(bus_name));
  call.run(call_timeout());
  auto pid = reply_uint32(call.reply(0));
  // A pid of 0 counts as unknown.
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

// Only calls made after this use the new value; accessibility_bus opened its connection with the
// value current at that time.
void set_call_timeout(int ms) { timeout_ms = ms; }

int call_timeout() { return timeout_ms; }

}  // namespace pelorin::atspi
