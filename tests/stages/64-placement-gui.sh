#!/usr/bin/env bash
# Window tests of page windows and self-placement: the placement page in the
# placement window with scripted replies, and the shell itself on the Loomhall
# stand-in (page windows from later launches and opened files, start-up parked
# behind the placement window, the move out of Downloads). Private Xvfb,
# openbox and D-Bus, in private network and process namespaces (needs root,
# as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xdotool xprop node unshare ip /bin/zsh
for built in desktop/desktop_placement_gui_tests desktop/pelorin-x11-probe \
             dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop; do
  need_built "$release/$built" "$release/$built (build it first)"
done
need_private_namespaces
require_all "page window and placement tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus sh -c '
  "$1"/desktop/desktop_placement_gui_tests &&
  node --test --test-concurrency=1 --test-reporter=spec "$0"/tests/e2e/placement/*.test.mjs
' "$root" "$release"
