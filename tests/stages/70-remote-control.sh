#!/usr/bin/env bash
# End-to-end tests of the remote-control helper app.pelorin.control: screen,
# window, accessibility and input operations against GTK fixture windows on a
# private X server (Xvfb) with openbox, a private D-Bus session (which starts
# the accessibility bus on demand), and launches through the shell's control
# socket; before them, the stream capture's frames decoded back to the screen's
# pixels. Private network and process namespaces keep the display and every
# process to these tests (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xprop xwininfo xmessage node unshare ip convert identify gdbus
for built in "bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (control).app/Contents/MacOS/app.pelorin.control" \
             "bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (focuswatch).app/Contents/MacOS/app.pelorin.focuswatch" \
             helpers/speakers/app.pelorin.speakers \
             helpers/remote/pelorin-remote-fixture helpers/remote/remote_capture_tests \
             helpers/remote/pelorin-batched-reads-compare helpers/remote/pelorin-x-input-state \
             desktop/pelorin-desktop-core-driver platform/atspi/pelorin-hostile-a11y-app platform/atspi/pelorin-unix-flood; do
  need_built "$release/$built" "$release/$built (build it first)"
done
[ -e /usr/libexec/at-spi-bus-launcher ] || stage_missing+=("at-spi2-core")
need_private_namespaces
require_all "remote-control helper tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
# The stream capture's tests (pictures on the screen decoded back from its
# frames) run first on the same display. The session bus starts the
# accessibility bus and the settings service that keeps its on switch.
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus --system-service ca.desrt.dconf sh -c '
  GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.CaptureFixture.desktop "$1"/helpers/remote/remote_capture_tests &&
  node --test --test-concurrency=1 --test-reporter=spec "$0"/tests/e2e/remote/*.test.mjs
' "$root" "$release"
