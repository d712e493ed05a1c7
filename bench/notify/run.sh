#!/usr/bin/env bash
# Notification poller benchmark: the poller's CPU with 200 notes listed and
# unchanged, and the time from a changed note in the server's list to the
# Notify call, on a private session bus with the tests' notification service,
# in private network and process namespaces (port 4580 is the benchmark's own):
#   ./bench/notify/run.sh [build folder]         (default build/release)
# BENCH_IDLE_SECONDS (default 60) and BENCH_CHANGES (default 10) change the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
cmake --build "$build" --target pelorin-notify-driver pelorin-test-notification-server notify_poll_cycle_bench
"$build/bench/notify/notify_poll_cycle_bench"
exec unshare -n -p -f --mount-proc sh -c '
  ip link set lo up
  "$0"/tests/lib/private-session-bus.sh node "$0"/bench/notify/notify_bench.mjs "$1"
' "$root" "$build"
