#!/usr/bin/env bash
# Window tests of the shell's tray, pill, card, half and status windows on the
# Loomhall stand-in: a private X server (Xvfb) with openbox and a private D-Bus
# session, in private network and process namespaces (needs root, as CI has).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools Xvfb openbox dbus-run-session xdotool xprop xmessage node unshare ip /bin/zsh
for built in desktop/app.pelorin.desktop desktop/pelorin-sni-host desktop/pelorin-x11-popups desktop/pelorin-x11-probe \
             dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop; do
  need_built "$release/$built" "$release/$built (build it first)"
done
need_private_namespaces
require_all "desktop popup window tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec "$root"/tests/lib/isolated-display.sh --system-service org.a11y.Bus \
  node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/desktop-popups/*.test.mjs
