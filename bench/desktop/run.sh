#!/usr/bin/env bash
# Desktop shell window benchmark against chromium --app, on a private X server
# in private network and process namespaces (port 4580 is the benchmark's own):
#   ./bench/desktop/run.sh [build folder]        (default build/release)
# BENCH_LAUNCHES (default 5) and BENCH_IDLE_SECONDS (default 60) change the run; BENCH_ONLY=windows or
# BENCH_ONLY=popups runs one of its two parts (popups: the pollers' idle CPU and the PSS of the small windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
cmake --build "$build" --target pelorin_shell_dev_bundle pelorin-x11-probe desktop_poll_cycle_bench
if [ "${BENCH_ONLY:-}" != windows ]; then "$build/bench/desktop/desktop_poll_cycle_bench"; fi
shell="$build/dev-bundle/Pelorin.app/Contents/MacOS/app.pelorin.desktop"
command -v chromium >/dev/null || { echo "chromium is not installed (deps/apt-packages.txt)" >&2; exit 1; }
export BENCH_ONLY="${BENCH_ONLY:-}"
exec unshare -n -p -f --mount-proc sh -c '
  ip link set lo up
  if [ "$BENCH_ONLY" != popups ]; then
    "$0"/tests/lib/with-display.sh --system-service org.a11y.Bus node "$0"/bench/desktop/window_bench.mjs "$1" || exit 1
  fi
  if [ "$BENCH_ONLY" != windows ]; then
    "$0"/tests/lib/with-display.sh --system-service org.a11y.Bus node "$0"/bench/desktop/popups_bench.mjs "$1" "$2"
  fi
' "$root" "$shell" "$build/desktop/pelorin-x11-probe"
