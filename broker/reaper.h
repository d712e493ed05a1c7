// Collecting pty children when they end and finishing their ptys exactly once.
//
// Each child is watched through its own pidfd on one epoll instance that the
// "reaper" thread waits on; a child whose watch cannot be set up gets a waiting
// thread of its own. Children are collected by pid, never by a wait for any child.
#pragma once

#include <sys/types.h>

#include <memory>
#include <system_error>

#include "broker/pty.h"

namespace pelorin::broker {

struct Broker;

// Creates the epoll instance and starts the detached "reaper" thread.
std::error_code start_reaper(Broker& broker);

// Watches `pid` for its exit; false when the watch could not be set up.
bool watch_child(Broker& broker, pid_t pid);

// Waits (without holding the reap lock) until `pid` has ended, then collects it
// under the reap lock and reports it to record_child_exit.
void reap_child(Broker& broker, pid_t pid);

// Starts an unnamed thread that reaps `pid`; false when it could not start.
bool start_fallback_waiter(Broker& broker, pid_t pid);

// The exit handler: stores the exit and lets the pump (or, without a pump, this
// call) finish the pty.
void record_child_exit(Broker& broker, pid_t pid, int code, int signal);

// The pty's pump thread is gone (it could not start, or it faulted): the child is
// sent `hangup_signal` unless already collected, and the pty is finished here when
// its exit is already recorded; otherwise record_child_exit finishes it later.
void pump_gone(Broker& broker, Pty& pty, int hangup_signal);

// Closes the master, marks the pty exited and broadcasts "exit"; later calls do nothing.
void finish_pty_exit(Broker& broker, Pty& pty, int code, int signal);

}  // namespace pelorin::broker
