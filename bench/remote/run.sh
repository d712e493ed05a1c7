#!/usr/bin/env bash
# Remote-control helper benchmarks on the release build, each on a private Xvfb
# (1920x1080) with openbox and a private D-Bus session, as ratios in one run:
#   screenshot: the helper's full-screen "screenshot" to a JPEG file against
#               ImageMagick's `import -window root shot.jpg` (each a fresh process);
#   ax walk:    the helper's "ax" walk of a fixture with about 2,000 elements against
#               the same walk through the python3 AT-SPI bindings (pyatspi).
# Usage: ./bench/remote/run.sh [build folder] [rounds]
# BENCH_ONLY=screenshot or BENCH_ONLY=ax runs that one alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
rounds="${2:-10}"
cmake --build "$build" --target app.pelorin.control pelorin-remote-fixture pelorin_app_bundle >/dev/null
export BENCH_BUILD="$build" BENCH_ROUNDS="$rounds" BENCH_DIR="$root/bench/remote" BENCH_ONLY="${BENCH_ONLY:-}"
"$root/tests/lib/with-display.sh" --system-service org.a11y.Bus --system-service ca.desrt.dconf bash "$root/bench/remote/measure.sh" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
