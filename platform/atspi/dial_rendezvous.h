// The listener that libdbus dials when a connection of ours is to be handed
// to it (bus_dial.cpp). libdbus dials only by address, with a blocking connect
// of its own and no time limit; it dials this listener, whose socket the
// caller then replaces with its own.
//
// No other user can reach the listener, nor take its place: it is bound in a
// folder "pelorin-dial-XXXXXX" of mode 0700 made for it (in the runtime
// folder when that is ours and 0700, else in /tmp, else in /dev/shm, so that
// a read-only or full /tmp still leaves a place), kept open through a
// descriptor, and its socket and folder are removed before libdbus dials it.
// libdbus dials that descriptor ("/proc/self/fd/N"), which leads to this
// listener alone: a name in the abstract namespace, or a path others may
// enter, could be connected to by any user until the queue is full, or be
// taken over once the listener closes. A process killed between making the
// folder and removing it (no call there waits) leaves it behind;
// remove_dial_leftovers clears that.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "common/fd.h"

namespace pelorin::atspi {

class DialRendezvous {
 public:
  // A fresh listener; the errno of the last place tried when none could be
  // made (EMFILE, ENFILE or ENOMEM: this process or the system has no
  // descriptor or memory left).
  static std::expected<DialRendezvous, int> open();

  // The address libdbus dials.
  const std::string& address() const { return address_; }

  // libdbus's private connection to the listener, connected by `deadline`,
  // before it has read or written a byte; nullptr when it was not, or when no
  // thread was left to end the wait (`no_thread`). The listener is closed
  // when this returns. Once per rendezvous.
  DBusConnection* dial(std::chrono::steady_clock::time_point deadline, bool* no_thread = nullptr);

 private:
  DialRendezvous(UniqueFd listener, UniqueFd socket_file, std::string address)
      : listener_(std::move(listener)), socket_file_(std::move(socket_file)), address_(std::move(address)) {}

  UniqueFd listener_;
  UniqueFd socket_file_;  // the listener's socket file, removed from its folder (O_PATH)
  std::string address_;
};

// Removes from `folder` what a dial left there when its process was killed
// mid-dial (as an earlier form of the dial did for as long as it dialled): a
// folder "pelorin-dial-XXXXXX" with a socket "s". Only such folders of this
// user, not links, are looked into: the socket goes, and the folder when that
// leaves it empty. At most kMaxLeftoverEntries entries of `folder` are looked
// at. DialRendezvous::open does this once a process for each place it may use.
inline constexpr std::size_t kMaxLeftoverEntries = 4096;
void remove_dial_leftovers(const std::filesystem::path& folder);

}  // namespace pelorin::atspi
