#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, 1920x1080) with the openbox window
# manager and a private D-Bus session, then stops them. Exits with the command's status.
# The session bus starts only the system services named with --system-service
# (private-session-bus.sh), whatever else the machine has installed.
# Usage: with-display.sh [--system-service NAME]... [--accessibility] <command> [args...]
# (--accessibility: the session's accessibility is on when the command starts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bus_options=()
while :; do
  case "${1:-}" in
    --system-service) bus_options+=("$1" "$2"); shift 2 ;;
    --accessibility) bus_options+=("$1"); shift ;;
    *) break ;;
  esac
done
for tool in Xvfb openbox dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then echo "with-display.sh: $tool is not installed" >&2; exit 127; fi
done
display_file=$(mktemp)
# Xvfb writes its display number once it listens. Servers started at the same
# moment elsewhere on the machine may claim the number it tried first, and it
# then ends: it is started again, a few times. A loaded machine can take many
# seconds to start it.
for attempt in 1 2 3; do
  Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ] && ! [ -s "$display_file" ] && kill -0 "$xvfb_pid" 2>/dev/null; do sleep 0.05; done
  [ -s "$display_file" ] && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
done
if ! [ -s "$display_file" ]; then echo "with-display.sh: Xvfb did not start" >&2; rm -f "$display_file"; exit 1; fi
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"
openbox >/dev/null 2>&1 &
wm_pid=$!
cleanup() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; wait 2>/dev/null || true; }
trap cleanup EXIT
# The window manager is up when it has claimed the screen.
# Each ask is bounded: a server that stops answering must not hang the run.
# A loaded machine can take many seconds to start it.
wm_up=false
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  if timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then wm_up=true; break; fi
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    # It ended before claiming the screen: one more start, then give up.
    if [ "${wm_restarted:-}" ]; then echo "with-display.sh: the window manager ended at start" >&2; exit 1; fi
    wm_restarted=1
    openbox >/dev/null 2>&1 &
    wm_pid=$!
  fi
  sleep 0.05
done
if ! $wm_up; then echo "with-display.sh: the window manager did not come up" >&2; exit 1; fi
status=0
bus_options+=(--)
"$here/private-session-bus.sh" "${bus_options[@]}" "$@" || status=$?
exit "$status"
