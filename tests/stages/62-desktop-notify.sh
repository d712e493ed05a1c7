#!/usr/bin/env bash
# Notifications of the desktop shell end to end: the shell on the Loomhall
# stand-in, with a notification service written for the tests on a private
# session bus, on a private X server, in private network and process
# namespaces (port 4580 and the bus belong to these tests alone; needs root).
# The bus starts no notification daemon the machine may have installed: of the
# system's services only the accessibility bus, which the shell's GTK uses.
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xdotool xprop node unshare ip /bin/zsh
for built in desktop/pelorin-test-notification-server desktop/pelorin-notify-driver desktop/app.pelorin.desktop \
             dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop; do
  need_built "$release/$built" "$release/$built (build it first)"
done
need_private_namespaces
require_all "desktop notification tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus \
  node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/notify/*.test.mjs
