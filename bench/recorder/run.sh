#!/usr/bin/env bash
# Recorder benchmarks, side by side in one run:
# 1. File mode over an hour of speech-like audio (espeak-ng sentences with
#    pauses, 48 kHz stereo): CPU seconds per audio hour of
#    `app.pelorin.recorder --from`, against sox converting the same file to
#    16 kHz mono and splitting it at silences, and their ratio (target: at most 0.5).
# 2. Live recording on a private PulseAudio while speech plays on both the
#    microphone and the computer sound: the recorder's share of one core (target: under 2 %).
# Options: --minutes N (audio length, default 60), --rounds N (default 3),
#          --live-seconds N (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/own_home.sh"
recorder="${PELORIN_RELEASE:-$root/build/release}/helpers/recorder/app.pelorin.recorder"
minutes=60 rounds=3 live=60
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --live-seconds) live=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$recorder" ] || { echo "build the recorder first: $recorder" >&2; exit 1; }

. "$root/tests/lib/private_pulse.sh"
work=$(mktemp -d)
cleanup() { stop_private_pulse; rm -rf "$work"; }
trap cleanup EXIT

# Speech-like audio: three sentences with pauses of 0.7 to 3 s, repeated.
espeak-ng -w "$work/s1.wav" "The meeting starts now, and we will look at the budget first, then the plan for the next quarter"
espeak-ng -w "$work/s2.wav" "Thanks, that makes sense to me"
espeak-ng -w "$work/s3.wav" "On the customer side, the two largest accounts renewed their contracts this month, and the support queue is shorter"
rate=$(soxi -r "$work/s1.wav")
for p in 0.7 1.5 3; do sox -n -r "$rate" -c 1 -b 16 "$work/p$p.wav" trim 0 "$p"; done
sox "$work/s1.wav" "$work/p0.7.wav" "$work/s2.wav" "$work/p3.wav" "$work/s3.wav" "$work/p1.5.wav" "$work/s2.wav" "$work/p3.wav" \
  -r 48000 -c 2 "$work/block.wav"
block=$(soxi -D "$work/block.wav")
repeats=$(python3 -c "import math; print(math.ceil($minutes * 60 / $block) - 1)")
sox "$work/block.wav" "$work/audio.wav" repeat "$repeats" trim 0 "$((minutes * 60))"
hours=$(python3 -c "print($(soxi -D "$work/audio.wav") / 3600)")
echo "audio: $(soxi -D "$work/audio.wav") s of 48 kHz stereo speech with pauses"

# CPU seconds (user + system) of one command, its output discarded.
cpu() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{u.ru_utime + u.ru_stime:.3f}")
PY
}

ratios=()
for round in $(seq "$rounds"); do
  rm -rf "$work/a" "$work/b" && mkdir -p "$work/a" "$work/b"
  ours=$(cpu "$recorder" --from "$work/audio.wav" --out "$work/a")
  theirs=$(cd "$work/b" && cpu sox "$work/audio.wav" -r 16000 -c 1 out.wav silence 1 0.1 1% 1 0.5 1% : newfile : restart)
  pieces=$(ls "$work/a" | wc -l)
  ratio=$(python3 -c "print(f'{$ours / $theirs:.3f}')")
  ratios+=("$ratio")
  python3 -c "print(f'round $round: recorder {$ours / $hours:.2f} CPU s per audio hour ($pieces pieces), sox {$theirs / $hours:.2f}, ratio {$ratio}')"
done
echo "file mode ratio to sox (lower is better, target <= 0.5): ${ratios[*]}"

# Live recording: speech plays on both sinks while the recorder runs.
start_private_pulse "$work/pulse"
sox "$work/block.wav" "$work/live.wav" repeat "$(python3 -c "import math; print(math.ceil(($live + 10) / $block))")"
mkdir -p "$work/live"
"$recorder" --out "$work/live" &
rec=$!
paplay -d room "$work/live.wav" & mic_play=$!
paplay -d speakers "$work/live.wav" & sys_play=$!
sleep 3
read -r share seconds < <(node "$root/bench/lib/cpu_share.mjs" "$rec" "$live")
touch "$work/live/stop"
wait "$rec"
kill "$mic_play" "$sys_play" 2>/dev/null || true
wait "$mic_play" "$sys_play" 2>/dev/null || true
python3 -c "print(f'live recording: $share % of one core over {$seconds:.0f} s, $(ls "$work/live" | grep -c wav) pieces (target: under 2 %)')"
