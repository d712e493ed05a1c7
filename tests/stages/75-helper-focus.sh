#!/usr/bin/env bash
# The focus watcher app.pelorin.focuswatch against fixture windows on a
# private X server (Xvfb) with openbox, with XTest input from xdotool, in private
# network and process namespaces (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"
helpers="$release/bundle/Pelorin.app/Contents/Resources/app/helpers"

. "$root/tests/lib/stage_requirements.sh"
need_tools node Xvfb openbox dbus-run-session xdotool xprop unshare ip
need_built "$helpers/Pelorin (focuswatch).app/Contents/MacOS/app.pelorin.focuswatch" "app.pelorin.focuswatch (build it first)"
need_built "$release/helpers/focuswatch/pelorin-focus-fixture" "pelorin-focus-fixture (build it first)"
need_private_namespaces
require_all "focus watcher tests"

exec "$root"/tests/lib/isolated-display.sh \
  node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/helpers-small/focuswatch.test.mjs
