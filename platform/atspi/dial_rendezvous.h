// The listener that libdbus dials when a connection of ours is to be handed
// to it (bus_dial.cpp). libdbus dials only by address, with a blocking connect
// of its own and no time limit; it dials this listener, whose socket the
// caller then replaces with its own. The listener has a name in the abstract
// namespace, which the kernel picks: no file holds it, so it needs no
// writable folder and nothing of it outlives the process, and no other
// process can take the name over while it is open. Anyone may connect to it,
// so its queue may be full when libdbus connects: at the dial's deadline the
// listener stops taking connections and is closed, which ends a connect
// still waiting.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/fd.h"

namespace pelorin::atspi {

class DialRendezvous {
 public:
  // A listener under a fresh name; none when this process has no socket or
  // name left.
  static std::optional<DialRendezvous> open();

  // The address libdbus dials.
  const std::string& address() const { return address_; }

  // libdbus's private connection to the listener, connected by `deadline`,
  // before it has read or written a byte; nullptr when it was not (or no
  // thread was left to end the wait). The listener is closed when this
  // returns: the name is gone. Once per rendezvous.
  DBusConnection* dial(std::chrono::steady_clock::time_point deadline);

 private:
  DialRendezvous(UniqueFd listener, std::string address)
      : listener_(std::move(listener)), address_(std::move(address)) {}

  UniqueFd listener_;
  std::string address_;
};

// Removes from `folder` what an earlier form of the dial left there when its
// process was killed mid-dial: it listened in a folder "pelorin-dial-XXXXXX"
// of /tmp, on a socket "s". Only such folders of this user, not links, are
// looked into: the socket goes, and the folder when that leaves it empty. At most
// kMaxLeftoverEntries entries of `folder` are looked at. DialRendezvous::open
// does this for /tmp once a process.
inline constexpr std::size_t kMaxLeftoverEntries = 4096;
void remove_dial_leftovers(const std::filesystem::path& folder);

}  // namespace pelorin::atspi
