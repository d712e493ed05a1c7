#!/usr/bin/env bash
# Runs the main job: installs what is missing, builds the desktop shell's
# development bundle (which carries the Loomhall stand-in server) and starts
# the shell. Without a display it runs under a private Xvfb and says so.
# Arguments go to the shell (for example --hidden or --background).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./deps/install.sh
./deps/build.sh release --target pelorin_shell_dev_bundle
exe="$root/build/release/dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop"

if [ -n "${DISPLAY:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$exe" "$@"; fi
  exec "$exe" "$@"
fi

# No display: a private X server with a window manager, for as long as the shell runs.
display_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
display=":$(cat "$display_file")"
rm -f "$display_file"
cleanup() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
export DISPLAY="$display"
openbox >/dev/null 2>&1 &
wm_pid=$!
echo "run.sh: no display found; the shell runs under a private Xvfb on $display" \
     "(look at it with: DISPLAY=$display import -window root shot.png). Stop it with Ctrl-C." >&2
dbus-run-session -- "$exe" "$@"
