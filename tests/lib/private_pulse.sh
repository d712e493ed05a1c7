# Starts a private PulseAudio for tests and benchmarks. Source it, then call
#   start_private_pulse <folder>
# It runs in per-user mode (CI runs as root, where the system mode would be
# chosen otherwise) with its runtime folder, state and socket under <folder>,
# null sinks "speakers", "headphones" and "room", the default sink "speakers"
# and the default source "room.monitor". It exports the variables that point
# clients at it and sets pulse_pid; stop_private_pulse ends it.

pulse_pid=

start_private_pulse() {
  local dir=$1
  export XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/state" HOME="$dir/home"
  export PULSE_SERVER="unix:$dir/run/pulse/native"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --system=false -n --exit-idle-time=-1 --use-pid-file=false --log-target=stderr \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/run/pulse/native" \
    --load="module-null-sink sink_name=speakers" \
    --load="module-null-sink sink_name=headphones" \
    --load="module-null-sink sink_name=room" 2>"$dir/pulse.log" &
  pulse_pid=$!
  local _
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    cat "$dir/pulse.log" >&2
    echo "the private PulseAudio did not start" >&2
    return 1
  fi
  pactl set-default-sink speakers
  pactl set-default-source room.monitor
}

stop_private_pulse() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
    pulse_pid=
  fi
}
