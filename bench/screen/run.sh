#!/usr/bin/env bash
# Builds the screen benchmark (release flavour) and compares it with the reference
# terminal: repaint snapshot time and memory of a 200x50 screen with full history.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
"$root/deps/build.sh" release --target screen_bench
cd "$root/bench/screen"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
node bench.mjs --bench "$root/build/release/bench/screen/screen_bench" "$@"
