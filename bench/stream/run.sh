#!/usr/bin/env bash
# Screen streaming at 1920x1080 on a private Xvfb whose whole screen changes
# about 120 times a second: the stream capture (XShm + x264, credits handed back
# as frames arrive) against `ffmpeg -f x11grab -framerate 60 ... -c:v libx264
# -tune zerolatency` on the same display in the same run. Both aim at 60 frames
# a second and 8 Mbit/s. Prints each side's frames a second, CPU milliseconds
# per frame and latency from a screen change to the frame on the socket or pipe,
# then the ratios. Targets: at least 1.5x ffmpeg's frame rate at no more CPU
# per frame, latency under 0.5x ffmpeg's.
# Options: --seconds N (each measurement, default 8), --rounds N (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench="${PELORIN_RELEASE:-$root/build/release}/bench/stream/stream_bench"
seconds=8 rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "build the benchmark first: $bench" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (deps/install.sh)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do
  "$root/tests/lib/with-display.sh" sh -c "\"$bench\" ours $seconds && \"$bench\" ffmpeg $seconds" \
    2>/dev/null | tee -a "$out"
done
python3 - "$out" <<'PY'
import re, sys
rows = {"ours": [], "ffmpeg": []}
for line in open(sys.argv[1]):
    who, *fields = line.split()
    rows[who].append({k: float(v) for k, v in (f.split("=") for f in fields)})
for ours, ff in zip(rows["ours"], rows["ffmpeg"]):
    print("ratio fps=%.2f cpu_per_frame=%.2f latency_p50=%.2f latency_p90=%.2f" % (
        ours["fps"] / ff["fps"], ours["cpu_ms_per_frame"] / ff["cpu_ms_per_frame"],
        ours["latency_ms_p50"] / ff["latency_ms_p50"], ours["latency_ms_p90"] / ff["latency_ms_p90"]))
PY
