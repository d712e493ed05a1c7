#!/usr/bin/env bash
# Unit tests of every library and program, on the sanitizer build.
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$PELORIN_ASAN" --output-on-failure -j "$(nproc)"
