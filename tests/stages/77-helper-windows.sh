#!/usr/bin/env bash
# The helpers that show windows: web sign-in against a local page, and owner
# confirmation through PAM's test wrapper answered with XTest input. They run
# on a private X server (Xvfb) with openbox and a private D-Bus session, in private
# network and process namespaces (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"
helpers="$release/bundle/Pelorin.app/Contents/Resources/app/helpers"

. "$root/tests/lib/stage_requirements.sh"
need_tools node Xvfb openbox dbus-run-session xdotool xprop unshare ip import
need_built "$helpers/Pelorin (signin).app/Contents/MacOS/app.pelorin.signin" "app.pelorin.signin (build it first)"
# Reads back the sign-in window's notice.
need_built "$helpers/Pelorin (ocr).app/Contents/MacOS/pelorin-ocr" "pelorin-ocr (build it first)"
need_built "$helpers/Pelorin (touchid).app/Contents/MacOS/app.pelorin.touchid" "app.pelorin.touchid (build it first)"
need_built /usr/lib/x86_64-linux-gnu/libpam_wrapper.so "libpam-wrapper"
need_private_namespaces
require_all "helper window tests"

exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus \
  node --test --test-concurrency=1 --test-reporter=spec \
  "$root"/tests/e2e/helpers-small/signin.test.mjs "$root"/tests/e2e/helpers-small/touchid.test.mjs
