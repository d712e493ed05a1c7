#!/usr/bin/env bash
# End-to-end tests of the desktop core (server location and supervision, window
# attach, HTTP client, control socket, bundle layout) with real processes: the
# test driver, the Loomhall stand-in, zsh and listeners of another account.
#
# They run in private network and process namespaces, so that the fixed ports
# (4580, 4590, ...) belong to these tests alone and every process they start
# ends with them. That needs root (CI runs as root).
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools unshare ip node /bin/zsh
need_built "$release/desktop/pelorin-desktop-core-driver" "the driver in $release (build it first)"
need_built "$release/test-bundle/PelorinCoreTest.app" "the test bundle in $release"
need_private_namespaces
require_all "desktop core end-to-end tests"

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec unshare -n -p -f --mount-proc sh -c '
  ip link set lo up
  node --test --test-concurrency=1 --test-reporter=spec "$0"/tests/e2e/desktop-core/*.test.mjs
' "$root"
