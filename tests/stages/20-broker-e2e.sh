#!/usr/bin/env bash
# End-to-end suite of the terminal broker: the built pelorin-broker driven by
# a real WebSocket client over real sockets and ptys. Each test file starts its
# own brokers (fresh LH_HOME, LH_BROKER_PORT=0), so the files run side by side.
# One file against any build:
#   cd tests/e2e && PELORIN_BROKER=<path>/pelorin-broker node --test broker/io.test.mjs
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
export PELORIN_BROKER="${PELORIN_RELEASE:-$root/build/release}/broker/pelorin-broker"
if [ ! -x "$PELORIN_BROKER" ]; then
  echo "the broker is not built: $PELORIN_BROKER" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/probe" "$root/tests/e2e/broker/fixtures/probe.c"
export PELORIN_BROKER_PROBE="$work/probe"

cd "$root/tests/e2e"
files=(broker/*.test.mjs)
node --test --test-concurrency="${#files[@]}" --test-reporter=spec "${files[@]}"

# The throughput benchmark keeps working (a tiny run; figures come from bench/broker/run.sh).
"$root/bench/broker/run.sh" --mib 4 --rounds 1 --sessions 4 --session-mib 1
