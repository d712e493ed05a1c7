#!/usr/bin/env bash
# Self-placement from a real read-only disk image: an ext4 image on a loop
# device, mounted read-only in a private mount namespace (needs root and loop
# devices, as CI has). A private network namespace too: a Loomhall server of
# this user on the machine would make the move refuse to replace its copy.
set -euo pipefail
root="${PELORIN_ROOT:?}"
. "$root/tests/lib/own_home.sh"
release="${PELORIN_RELEASE:?}"

. "$root/tests/lib/stage_requirements.sh"
need_tools unshare ip mount umount losetup findmnt mkfs.ext4 truncate python3
need_built "$release/placement-bundle/Pelorin.app" "the placement test bundle in $release (build it first)"
if ! unshare -m -n true 2>/dev/null; then stage_missing+=("private mount and network namespaces (unshare -m -n needs root)"); fi
if ! losetup -f >/dev/null 2>&1; then stage_missing+=("a free loop device (losetup -f)"); fi
require_all "disk-image placement test"

exec unshare -m -n sh -c 'ip link set lo up && exec "$0" "$1"' \
  "$root/tests/e2e/placement/image.sh" "$release/placement-bundle/Pelorin.app"
