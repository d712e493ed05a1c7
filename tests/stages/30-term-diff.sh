#!/usr/bin/env bash
# Differential suite of the terminal emulator library: byte streams (hand-written
# cases and recordings of real programs) go to term-probe and to @xterm/headless,
# whose states must agree except for the reference quirks listed in the suite.
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
export TERM_PROBE="${PELORIN_RELEASE:-$root/build/release}/term/term-probe"
if [ ! -x "$TERM_PROBE" ]; then
  echo "term-probe is not built: $TERM_PROBE" >&2
  exit 1
fi
cd "$root/tests/e2e"
node --test --test-reporter=spec term/*.test.mjs

# The feed benchmark keeps working (a tiny run; figures come from bench/term/run.sh).
TERM_FEED_BENCH="${PELORIN_RELEASE:-$root/build/release}/bench/term/term_feed_bench" \
  "$root/bench/term/run.sh" --smoke
