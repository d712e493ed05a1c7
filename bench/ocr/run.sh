#!/usr/bin/env bash
# pelorin-ocr beside the tesseract command on one rendered page of text, in
# one run, taking turns: ./bench/ocr/run.sh [build folder] [rounds]
# Prints each side's best and median wall time, the ratio peer/ours (above 1:
# ours is faster) and whether both found the same text. The peer runs twice:
# as installed, and with OMP_THREAD_LIMIT=1 (the setting ours starts with).
# As installed, its OpenMP workers spin while they wait: on a busy machine one
# page can take minutes, so each such run is cut at PEER_CAP seconds (default
# 120) and then counted as that long.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
build="${1:-$root/build/release}"
rounds="${2:-5}"
ocr="$build/helpers/ocr/pelorin-ocr"
for tool in convert tesseract node; do
  command -v "$tool" >/dev/null || { echo "bench/ocr: $tool is not installed" >&2; exit 1; }
done
[ -x "$ocr" ] || { echo "bench/ocr: build pelorin-ocr first ($ocr)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
text="$root/bench/ocr/page.txt"
# One page: 24 lines of prose at 26 points on a 1700 x 1400 canvas.
convert -size 1700x1400 xc:white -font DejaVu-Sans -pointsize 26 -fill black \
  -interline-spacing 14 -annotate +60+80 "$(cat "$text")" "$page"

now() { date +%s%N; }
# Words of a text, one per line, for comparing what each side found.
words() { tr -s ' \n\t' '\n\n\n' | sed '/^$/d'; }

declare -A times
cap="${PEER_CAP:-120}"
run_side() {  # run_side <name> <command...>; appends the time in ms and keeps the output
  local name=$1; shift
  local start end
  start=$(now)
  timeout "$cap" "$@" >"$work/$name.out" 2>/dev/null || true
  end=$(now)
  times[$name]+="$(( (end - start) / 1000000 )) "
}

for _ in $(seq "$rounds"); do
  run_side ours "$ocr" "$page"
  run_side peer env -u OMP_THREAD_LIMIT tesseract "$page" -
  run_side peer1 env OMP_THREAD_LIMIT=1 tesseract "$page" -
done

node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).text + "\n")' \
  "$work/ours.out" | words >"$work/ours.words"
words <"$work/peer1.out" >"$work/peer.words"
words <"$text" >"$work/truth.words"

stats() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {printf "%d %d", a[1], a[int((NR+1)/2)]}'; }
read -r ours_best ours_median <<<"$(echo "${times[ours]}" | stats)"
echo "page: $(wc -l <"$text") lines, $(wc -l <"$work/truth.words") words; $rounds rounds each, taking turns"
printf '%-34s best %6d ms  median %6d ms\n' "pelorin-ocr" "$ours_best" "$ours_median"
for side in peer peer1; do
  read -r best median <<<"$(echo "${times[$side]}" | stats)"
  label="tesseract"; [ "$side" = peer1 ] && label="tesseract (OMP_THREAD_LIMIT=1)"
  printf '%-34s best %6d ms  median %6d ms  ratio (median) %s\n' "$label" "$best" "$median" \
    "$(awk -v p="$median" -v o="$ours_median" 'BEGIN {printf "%.2f", p / (o > 0 ? o : 1)}')"
done
if cmp -s "$work/ours.words" "$work/peer.words"; then same="yes"; else same="no"; fi
echo "same words as tesseract: $same"
echo "words differing from the source text: ours $(diff "$work/truth.words" "$work/ours.words" | grep -c '^[<>]' || true)," \
  "tesseract $(diff "$work/truth.words" "$work/peer.words" | grep -c '^[<>]' || true)"
