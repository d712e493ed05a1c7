#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs each stage in
# tests/stages/ in name order (unit tests, end-to-end suites, fuzzing, ...).
# A stage may be picked alone: ./test.sh 20-broker-e2e
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./deps/install.sh
./deps/build.sh release
./deps/build.sh asan

export PELORIN_ROOT="$root"
export PELORIN_RELEASE="$root/build/release"
export PELORIN_ASAN="$root/build/asan"
status=0
for stage in tests/stages/*.sh; do
  name=$(basename "$stage" .sh)
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  echo "=== $name"
  start=$(date +%s)
  # A stage that hangs is stopped, so that one hang cannot use up the whole run.
  if timeout --kill-after=30 1800 bash "$stage"; then
    echo "=== $name passed ($(( $(date +%s) - start ))s)"
  else
    echo "=== $name FAILED ($(( $(date +%s) - start ))s)"
    status=1
  fi
done
exit $status
