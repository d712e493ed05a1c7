#!/usr/bin/env bash
# Speaker watcher benchmarks on the release build, on a private Xvfb with
# openbox and a private D-Bus session, as ratios in one run:
#   full scan: one scan of a meeting window with about 2,000 elements and one
#              re-walk of its hot elements, against the same walk through the
#              python3 AT-SPI bindings (pyatspi), both timed in process;
#   CPU share: the watcher's CPU time at the default poll interval while a
#              meeting window is up.
# Usage: ./bench/speakers/run.sh [build folder] [rounds] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
export BENCH_BUILD="$build" BENCH_ROUNDS="${2:-10}" BENCH_SECONDS="${3:-30}" BENCH_DIR="$root/bench/speakers"
cmake --build "$build" --target app.pelorin.speakers pelorin-meeting-fixture pelorin-speakers-scan-bench >/dev/null
"$root/tests/lib/with-display.sh" --system-service org.a11y.Bus --system-service ca.desrt.dconf bash "$BENCH_DIR/measure.sh" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
