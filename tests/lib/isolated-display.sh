#!/usr/bin/env bash
# Runs a command on a private X server (with-display.sh: Xvfb, openbox and a
# private D-Bus session) inside private network and process namespaces with the
# loopback up, and with a private runtime folder. So the display, the
# accessibility bus socket (kept in the runtime folder and named after the
# display), every port and every process started belong to this run alone,
# whatever else runs on the machine. Needs root (unshare -npf), as CI has.
# Usage: isolated-display.sh [--system-service NAME]... [--accessibility] <command> [args...] (the
# options as with-display.sh takes them); exits with the command's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
status=0
unshare -n -p -f --mount-proc sh -c 'ip link set lo up && "$@"' sh "$here/with-display.sh" "$@" || status=$?
exit "$status"
