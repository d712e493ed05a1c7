/*
 * Accepts a bus address only when libdbus parses it into exactly one "unix" entry that names its
 * socket either by path or by abstract name.
 */
#include "platform/atspi/dialable_address.h"

#include <dbus/dbus.h>

#include <string_view>

namespace pelorin::atspi {

bool dialable_address(const std::string& address) {
  // Parsed as libdbus parses what it dials, escapes and lists included.
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address.c_str(), &entries, &count, nullptr)) return false;
  bool ok = count == 1 && std::string_view(dbus_address_entry_get_method(entries[0])) == "unix";
  if (ok) {
    const bool path = dbus_address_entry_get_value(entries[0], "path") != nullptr;
    const bool abstract = dbus_address_entry_get_value(entries[0], "abstract") != nullptr;
    // Exactly one key must be present: "unix:tmpdir=/tmp" has neither and
    // "unix:path=/a,abstract=/b" has both, so each is refused.
    ok = path != abstract;
  }
  dbus_address_entries_free(entries);
  return ok;
}

}  // namespace pelorin::atspi
