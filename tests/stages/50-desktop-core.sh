#!/usr/bin/env bash
# End-to-end tests of the desktop core (server location and supervision, window
# attach, HTTP client, control socket, bundle layout) with real processes: the
# test driver, the Loomhall stand-in, lsof, zsh and listeners of another account.
#
# They run in private network and process namespaces, so that the fixed ports
# (4580, 4590, ...) belong to these tests alone and every process they start
# ends with them. That needs root (CI runs as root).
set -euo pipefail
root="${PELORIN_ROOT:?}"
release="${PELORIN_RELEASE:?}"

missing=()
for tool in unshare ip node /usr/bin/lsof /bin/zsh; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x "$release/desktop/pelorin-desktop-core-driver" ] || missing+=("the driver in $release (build it first)")
[ -d "$release/test-bundle/PelorinCoreTest.app" ] || missing+=("the test bundle in $release")
if ! unshare -n -p -f --mount-proc true 2>/dev/null; then
  missing+=("private namespaces (unshare -npf needs root)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "desktop core end-to-end tests cannot run: missing ${missing[*]}"
  if [ -n "${CI:-}" ]; then exit 1; fi
  echo "skipped (CI is not set)"
  exit 0
fi

export PELORIN_ROOT="$root" PELORIN_RELEASE="$release"
exec unshare -n -p -f --mount-proc sh -c '
  ip link set lo up
  node --test --test-concurrency=1 --test-reporter=spec "$0"/tests/e2e/desktop-core/*.test.mjs
' "$root"
