#!/usr/bin/env bash
# Control socket benchmark on the release build: ./bench/control/run.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
cmake --build "$build" --target control_bench
"$build/bench/control/control_bench" --benchmark_min_time=2
