#!/usr/bin/env bash
# Screen streaming at 1920x1080 on a private Xvfb whose whole screen changes
# about 120 times a second: the stream capture (XShm + x264, credits handed back
# as frames arrive) against `ffmpeg -f x11grab -framerate 60 ... -c:v libx264
# -tune zerolatency` on the same display in the same run. Both aim at 60 frames
# a second and 8 Mbit/s. Prints each side's frames a second, CPU milliseconds
# per frame and latency from a screen change to the frame on the socket or pipe,
# then the ratios, and once the time each stage of our capture takes per frame
# (stream_bench stages). Targets: at least 57 frames a second (95% of the
# cap), CPU per frame and latency (median and 90th percentile) at most 0.35x
# ffmpeg's. A unit is timed by the read that brought its last byte, and
# decoded off the reading thread, on both sides.
# Options: --seconds N (each measurement, default 8), --rounds N (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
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
  "$root/tests/lib/with-display.sh" --system-service org.a11y.Bus --system-service ca.desrt.dconf sh -c "\"$bench\" ours $seconds && \"$bench\" ffmpeg $seconds" \
    2>/dev/null | tee -a "$out"
done
"$root/tests/lib/with-display.sh" --system-service org.a11y.Bus --system-service ca.desrt.dconf "$bench" stages "$seconds" 2>/dev/null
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
