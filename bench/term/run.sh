#!/usr/bin/env bash
# Builds the feed benchmark (release flavour) and compares the terminal
# emulator's feed throughput with @xterm/headless on several streams.
#   bench/term/run.sh [--smoke] [--min-seconds S] [--repeat N]
# TERM_FEED_BENCH names an already built term_feed_bench instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
bench=${TERM_FEED_BENCH:+$(realpath "$TERM_FEED_BENCH")}
if [ -z "$bench" ]; then
  "$root/deps/build.sh" release --target term_feed_bench
  bench="$root/build/release/bench/term/term_feed_bench"
fi
cd "$root/bench/term"
node bench.mjs --bench "$bench" "$@"
