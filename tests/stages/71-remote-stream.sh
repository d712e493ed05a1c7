#!/usr/bin/env bash
# End-to-end tests of the remote-control helper's stream mode: a starter
# written in the tests listens on a Unix socket and drives app.pelorin.control
# stream on a private X server (Xvfb) with openbox: token file and hello,
# frames decoded (libavcodec, libjpeg-turbo) and compared with the screen, key
# frames, a still page of text and the bit rate on a painted screen at the
# default rate, a window followed as it moves, remote input into the GTK fixture,
# the clipboard through another X client (xclip), trust as the session's
# accessibility (its bus started by D-Bus on demand), every way the session
# ends, SIGTERM, and key bindings a killed session left. Private network and process
# namespaces keep the display and every process to these tests (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xprop xwininfo xclip node unshare ip gdbus
for built in "bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (control).app/Contents/MacOS/app.pelorin.control" \
             helpers/remote/pelorin-remote-fixture helpers/remote/pelorin-x-input-state \
             helpers/remote/pelorin-stream-frame-check helpers/remote/pelorin-stream-painter \
             platform/atspi/pelorin-hostile-a11y-app; do
  need_built "$release/$built" "$release/$built (build it first)"
done
[ -e /usr/libexec/at-spi-bus-launcher ] || stage_missing+=("at-spi2-core")
need_private_namespaces
require_all "remote-control stream tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
# The tests turn the session's accessibility off and on: the accessibility bus
# keeps that switch in memory, not in this user's settings.
export GSETTINGS_BACKEND=memory
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus \
  node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/stream/*.test.mjs
