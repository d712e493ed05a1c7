#!/usr/bin/env bash
# End-to-end tests of the speaker watcher app.pelorin.speakers: a meeting-
# shaped GTK window on a private X server (Xvfb) with openbox and a private
# D-Bus session (which starts the accessibility bus on demand), found, probed,
# outlined and watched through AT-SPI. Private network and process namespaces
# keep the display and every process to these tests (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xprop node unshare ip gdbus
for built in helpers/speakers/app.pelorin.speakers helpers/speakers/pelorin-meeting-fixture \
             platform/atspi/pelorin-hostile-a11y-app platform/atspi/pelorin-unix-flood \
             helpers/remote/app.pelorin.control; do
  need_built "$release/$built" "$release/$built (build it first)"
done
[ -e /usr/libexec/at-spi-bus-launcher ] || stage_missing+=("at-spi2-core")
need_private_namespaces
require_all "speaker watcher tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
# The session bus starts the accessibility bus and the settings service that
# keeps its switches; accessibility is on, as for a user who gave the watcher
# its trust.
exec "$root"/tests/lib/isolated-display.sh --accessibility \
  node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/speakers/*.test.mjs
