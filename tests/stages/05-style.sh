#!/usr/bin/env bash
# The C++ files the newest commit touches follow the tree's naming rules (.clang-tidy) and, on the lines it
# changed, its layout (.clang-format). tools/check-style.sh <base> checks a longer change the same way.
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"

. "$root/tests/lib/stage_requirements.sh"
need_tools clang-tidy-19 git-clang-format
need_built "${PELORIN_ASAN:?}/compile_commands.json" "the asan build's compile commands (./deps/build.sh asan)"
require_all "style check"

exec "$root/tools/check-style.sh"
