#!/usr/bin/env bash
# Runs a command with a home of its own: HOME is a new empty folder, the XDG
# configuration, data, state and cache folders follow it (their variables are
# unset, so a program given another HOME follows that one), the runtime folder
# is private too, and no session bus of the running user is reachable by its
# address. Whatever the command's programs save (settings such as the
# accessibility switch, WebKit data, sound server cookies) stays in that home,
# which goes when the command ends: the running user's HOME is left as it was
# found, and no run depends on what an earlier run left there.
# Usage: with-own-home.sh <command> [args...]; exits with the command's status.
set -euo pipefail
if [ $# -eq 0 ]; then echo "usage: with-own-home.sh <command> [args...]" >&2; exit 2; fi
own=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-home.XXXXXX")
trap 'rm -rf "$own"' EXIT
mkdir "$own/home" "$own/runtime"
chmod 700 "$own/runtime"
export HOME="$own/home" XDG_RUNTIME_DIR="$own/runtime" PELORIN_OWN_HOME="$own/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
status=0
"$@" || status=$?
exit "$status"
