#!/usr/bin/env bash
# Repaint comparison: the broker's screen test mode turns byte streams into repaint
# texts, which a fresh @xterm/headless terminal must turn back into what the same
# terminal shows after the raw streams.
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
export PELORIN_RELEASE=$(cd "${PELORIN_RELEASE:-$root/build/release}" && pwd)
broker="$PELORIN_RELEASE/broker/pelorin-broker"
if [ ! -x "$broker" ]; then
  echo "the broker is not built: $broker" >&2
  exit 1
fi
cd "$root/tests/e2e"
node --test --test-reporter=spec screen/*.test.mjs
