#!/usr/bin/env bash
# The text recognition helper on pictures rendered by the suite.
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools node convert
need_built "$release/bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (ocr).app/Contents/MacOS/pelorin-ocr" \
  "pelorin-ocr in the shell's bundle (build it first)"
require_all "text recognition tests"

exec node --test --test-concurrency=1 --test-reporter=spec "$root"/tests/e2e/helpers-small/ocr.test.mjs
