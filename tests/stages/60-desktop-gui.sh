#!/usr/bin/env bash
# Window tests of the desktop shell: the application layer's windows, bridge and
# page access against real WebKit views, and the shell itself on the Loomhall
# stand-in. They run on a private X server (Xvfb) with openbox and a private
# D-Bus session, in private network and process namespaces so that port 4580
# and the X display belong to these tests alone (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xdotool xprop node unshare ip /bin/zsh
for built in desktop/desktop_gui_tests desktop/pelorin-x11-probe dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop; do
  need_built "$release/$built" "$release/$built (build it first)"
done
need_private_namespaces
require_all "desktop window tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus sh -c '
  "$1"/desktop/desktop_gui_tests &&
  node --test --test-concurrency=1 --test-reporter=spec "$0"/tests/e2e/desktop-gui/*.test.mjs
' "$root" "$release"
