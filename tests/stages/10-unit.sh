#!/usr/bin/env bash
# Unit tests of every library and program, on the sanitizer build.
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$PELORIN_ASAN" --output-on-failure -j "$(nproc)"
