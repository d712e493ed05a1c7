#!/usr/bin/env bash
# The microphone watcher against a private PulseAudio with a microphone-like
# null source, and recordings made by a fixture program.
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
. "$root/tests/lib/private_pulse.sh"
need_tools node pulseaudio pactl strace
need_built "$release/bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (micwatch).app/Contents/MacOS/app.pelorin.micwatch" \
  "app.pelorin.micwatch (build it first)"
need_built "$release/helpers/micwatch/pelorin-recording-fixture" "pelorin-recording-fixture (build it first)"
require_all "microphone watcher tests"

work=$(mktemp -d)
trap 'stop_private_pulse; rm -rf "$work"' EXIT
start_private_pulse "$work"
pactl load-module module-null-source source_name=mic >/dev/null
status=0
node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/helpers-small/micwatch.test.mjs || status=$?
exit $status
