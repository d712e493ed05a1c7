#!/usr/bin/env bash
# Fuzzing with address and undefined-behaviour sanitizers: builds the fuzz flavour
# (clang, libFuzzer), replays each target's committed corpus, then fuzzes each for
# a bounded time. Any finding fails the stage; its input is kept in build/fuzz/findings.
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
seconds=${PELORIN_FUZZ_SECONDS:-60}
build="$root/build/fuzz"

# target name, its folder in the build tree, its corpus
targets=(
  "screen_fuzz broker/screen tests/fuzz/screen/corpus"
)

"$root/deps/build.sh" fuzz --target $(for t in "${targets[@]}"; do set -- $t; echo "$1"; done)

findings="$build/findings"
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  set -- $t
  exe="$build/$2/$1"
  corpus="$root/$3"
  echo "== $1: replaying $(ls "$corpus" | wc -l) corpus inputs"
  "$exe" -runs=0 -artifact_prefix="$findings/$1-" "$corpus"
  echo "== $1: fuzzing for ${seconds}s"
  work=$(mktemp -d)
  "$exe" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$1-" "$work" "$corpus"
  rm -rf "$work"
done
