#!/usr/bin/env bash
# Builds and runs the broker throughput benchmark:
#   bench/broker/run.sh [--mib 256] [--rounds 3] [--sessions 16] [--session-mib 16]
# (all options: bench.mjs)
# Uses PELORIN_BROKER when set, else the release build's pelorin-broker
# (built here if missing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/lib/own_home.sh"
broker=${PELORIN_BROKER:-${PELORIN_RELEASE:-$root/build/release}/broker/pelorin-broker}
if [ ! -x "$broker" ]; then
  "$root/deps/build.sh" release --target pelorin-broker
fi
if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/emit" "$here/emit.c"
cc -O2 -Wall -Wextra -o "$work/rawpty" "$here/rawpty.c" -lutil
node "$here/bench.mjs" --broker "$broker" --emit "$work/emit" --rawpty "$work/rawpty" "$@"
