#!/usr/bin/env bash
# The app started from a read-only disk image: an ext4 image on a loop device,
# mounted read-only under a private volumes folder, holding Pelorin.app (the
# placement driver). The app must see that it runs from a disk image, move
# itself into a temporary applications folder, start the copy with the files it
# was asked to open, and unmount the image. Runs in a private mount namespace
# (tests/stages/63-placement-image.sh starts it), as root.
# Usage: image.sh <Pelorin.app>
set -euo pipefail
bundle="$1"
work=$(mktemp -d /tmp/pelorin-image-XXXXXX)
volume="$work/Volumes/Pelorin"
cleanup() {
  umount "$volume" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
wait_until() {  # wait_until <seconds> <command...>
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.05; done
  return 1
}

# A fresh account: no Trash yet.
mkdir -p "$work/src" "$volume" "$work/home" "$work/runtime" "$work/Applications"
trash="$work/home/.local/share/Trash"
chmod 700 "$work/runtime"
cp -a "$bundle" "$work/src/Pelorin.app"
echo "on the image" > "$work/src/readme.md"
truncate -s 64M "$work/image"
mkfs.ext4 -q -F -d "$work/src" "$work/image"
mount -o loop,ro "$work/image" "$volume"
loop=$(findmnt -n -o SOURCE --mountpoint "$volume")
case "$loop" in /dev/loop*) ;; *) fail "the image is not on a loop device ($loop)" ;; esac
if touch "$volume/written" 2>/dev/null; then fail "the image is writable"; fi

export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" PELORIN_TEST_VOLUMES="$work/Volumes" \
  PELORIN_TEST_APPLICATIONS="$work/Applications" PELORIN_TEST_RECORD="$work/record"
exe="$volume/Pelorin.app/Contents/MacOS/pelorin-placement-driver"

info=$("$exe" info)
[ "$(field "$info" bundle)" = "$volume/Pelorin.app" ] || fail "bundle: $info"
[ "$(field "$info" kind)" = "dmg" ] || fail "kind: $info"
[ "$(field "$info" ejects)" = "True" ] || fail "ejects: $info"
[ "$(field "$info" exists)" = "False" ] || fail "exists: $info"
[ "$(field "$info" target)" = "$work/Applications" ] || fail "target: $info"
pass "started from the image, the app sees a disk image it can eject ($loop)"

echo "notes" > "$work/home/notes.md"
moved=$("$exe" move "$work/home/notes.md" "$work/home/gone.md") || fail "move: $moved"
[ "$moved" = "\"$work/Applications/Pelorin.app\"" ] || fail "moved to $moved"
copy="$work/Applications/Pelorin.app"
[ -x "$copy/Contents/MacOS/pelorin-placement-driver" ] && [ -f "$copy/Contents/Info.plist" ] || fail "incomplete copy"
[ "$(ls -A "$work/Applications")" = "Pelorin.app" ] || fail "leftovers: $(ls -A "$work/Applications")"
pass "copied into the applications folder"

wait_until 15 test -s "$work/record" || fail "the copy was not started"
expected=$(python3 -c 'import json,sys; print(json.dumps({"exe": sys.argv[1], "args": [sys.argv[2]]}, sort_keys=True))' \
  "$copy/Contents/MacOS/pelorin-placement-driver" "$work/home/notes.md")
got=$(python3 -c 'import json,sys; print(json.dumps(json.loads(open(sys.argv[1]).readline()), sort_keys=True))' "$work/record")
[ "$got" = "$expected" ] || fail "the copy was started as $got, expected $expected"
pass "the copy was started with the queued file that exists"

wait_until 15 sh -c '! findmnt --mountpoint "$0" >/dev/null' "$volume" || fail "the image is still mounted"
wait_until 5 sh -c '[ -z "$(losetup -j "$0")" ]' "$work/image" || fail "the loop device is still attached"
[ ! -e "$trash" ] || fail "something went to the Trash: $(ls -AR "$trash")"
pass "the image was unmounted and its loop device released"

# A queued file on the image keeps it mounted.
mount -o loop,ro "$work/image" "$volume"
rm -f "$work/record"
moved=$("$exe" move "$volume/readme.md") || fail "second move: $moved"
wait_until 15 test -s "$work/record" || fail "the copy was not started the second time"
grep -q "$volume/readme.md" "$work/record" || fail "the file on the image was not handed over: $(cat "$work/record")"
sleep 2
findmnt --mountpoint "$volume" >/dev/null || fail "the image was unmounted though a file on it was being opened"
[ "$(ls "$trash/files")" = "Pelorin.app" ] || fail "the replaced copy is not in the Trash"
[ "$(ls "$trash/info")" = "Pelorin.app.trashinfo" ] || fail "the Trash has no entry for the replaced copy"
for folder in "$trash" "$trash/files" "$trash/info"; do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is open to others ($(stat -c %a "$folder"))"
done
pass "a queued file on the image keeps it mounted; the replaced copy went to a Trash made for it"

# The shell's own bundle is the ".app" folder three levels above its
# executable, whatever the two folders between are called.
odd="$work/home/Downloads/Odd.app"
mkdir -p "$odd/X/Y"
cp "$copy/Contents/MacOS/pelorin-placement-driver" "$odd/X/Y/"
info=$("$odd/X/Y/pelorin-placement-driver" info)
[ "$(field "$info" bundle)" = "$odd" ] || fail "bundle of Odd.app/X/Y: $info"
[ "$(field "$info" kind)" = "downloads" ] || fail "kind of Odd.app/X/Y: $info"
if moved=$("$odd/X/Y/pelorin-placement-driver" move); then fail "moved Odd.app/X/Y: $moved"; fi
case "$moved" in *"the copy is incomplete (no Contents/Info.plist)"*) ;; *) fail "move of Odd.app/X/Y: $moved" ;; esac
[ ! -e "$work/Applications/Odd.app" ] || fail "an incomplete copy was put in place"
pass "a bundle with other folders between it and the executable is placed, and its move checks the copy"
