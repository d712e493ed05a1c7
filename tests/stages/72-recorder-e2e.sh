#!/usr/bin/env bash
# End-to-end tests of the recorder against a private PulseAudio started here
# (tests/lib/private_pulse.sh): null sinks "speakers", "headphones" and
# "room", the default source being room's monitor (the microphone of these
# tests) and the default sink "speakers". Speech fixtures come from espeak-ng,
# pauses and format twins from sox.
set -euo pipefail
root=${PELORIN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$root/tests/lib/own_home.sh"
release=${PELORIN_RELEASE:-$root/build/release}
recorder="$release/helpers/recorder/app.pelorin.recorder"

. "$root/tests/lib/stage_requirements.sh"
need_tools pulseaudio pactl paplay espeak-ng sox node strace
need_built "$recorder" "the recorder in $release (build it first)"
require_all "recorder end-to-end tests"

. "$root/tests/lib/private_pulse.sh"
work=$(mktemp -d)
cleanup() {
  stop_private_pulse
  rm -rf "$work"
}
trap cleanup EXIT

# Fixtures: two groups of speech on the microphone, one on the computer sound.
fix="$work/fixtures"
mkdir -p "$fix"
espeak-ng -w "$fix/g1.wav" "The meeting starts now, and we will look at the budget first, then the plan for the next quarter, and after that the hiring for the new team in the north office, which has waited for a long time"
espeak-ng -w "$fix/g2.wav" "Next on the list is the new office, the move is planned for the spring, and the costs were checked twice by the finance group, so we can decide about it today without waiting for another round"
espeak-ng -w "$fix/g3.wav" "On the customer side, the two largest accounts renewed their contracts this month, the support queue is shorter than last year, and the survey shows that most people like the new reports"
espeak-ng -w "$fix/short.wav" "This is the last thing I say before the end"
rate=$(soxi -r "$fix/g1.wav")
pause() { sox -n -r "$rate" -c 1 -b 16 "$fix/pause-$1.wav" trim 0 "$1"; }
pause 1; pause 2; pause 3
sox "$fix/pause-1.wav" "$fix/g1.wav" "$fix/pause-3.wav" "$fix/g2.wav" "$fix/pause-3.wav" "$fix/mic-talk.wav"
sox "$fix/pause-2.wav" "$fix/g3.wav" "$fix/pause-3.wav" "$fix/sys-talk.wav"
# Speech onsets of the two microphone groups lie one pause and group 1 apart, plus 3 s.
python3 -c "print(round((float('$(soxi -D "$fix/g1.wav")') + 3) * 1000))" > "$fix/mic-gap-ms"
half=$(python3 -c "print(float('$(soxi -D "$fix/g3.wav")') / 2)")
sox "$fix/pause-1.wav" "$fix/g3.wav" "$fix/half1.wav" trim 0 "$(python3 -c "print(1 + $half)")"
sox "$fix/g3.wav" "$fix/pause-3.wav" "$fix/half2.wav" trim "$half"
sox "$fix/mic-talk.wav" -r 48000 -c 2 "$fix/mic-talk-48k-stereo.wav"
sox "$fix/mic-talk.wav" -r 16000 -c 1 "$fix/mic-talk-16k-mono.wav"

# The private sound server.
start_private_pulse "$work"

export PELORIN_RECORDER="$recorder" PELORIN_RECORDER_FIXTURES="$fix"
cd "$root/tests/e2e"
node --test --test-concurrency=1 --test-reporter=spec recorder/*.test.mjs
