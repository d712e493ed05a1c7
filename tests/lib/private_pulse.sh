# Starts a private PulseAudio for tests and benchmarks. Source it, then call
#   start_private_pulse <folder>
# It runs in per-user mode (CI runs as root, where the system mode would be
# chosen otherwise) with its runtime folder, state and socket under <folder>,
# null sinks "speakers", "headphones" and "room", the default sink "speakers"
# and the default source "room.monitor". It exports the variables that point
# clients at it (and PELORIN_PRIVATE_PULSE, the folder) and sets pulse_pid;
# stop_private_pulse ends it.
#
# Tests of a sound server that goes away stop it and start it again from a
# shell of their own (tests/e2e/lib/private_pulse.mjs): the server's process id
# is kept in <folder>/pulse.pid, so that the stage's stop_private_pulse ends
# whichever server runs last.

pulse_pid=

start_private_pulse() {
  local dir=$1
  export PELORIN_PRIVATE_PULSE="$dir"
  export XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/state" HOME="$dir/home"
  export PULSE_SERVER="unix:$dir/run/pulse/native"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --system=false -n --exit-idle-time=-1 --use-pid-file=false --log-target=stderr \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/run/pulse/native" \
    --load="module-null-sink sink_name=speakers" \
    --load="module-null-sink sink_name=headphones" \
    --load="module-null-sink sink_name=room" >/dev/null 2>>"$dir/pulse.log" &
  pulse_pid=$!
  echo "$pulse_pid" >"$dir/pulse.pid"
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
  local pid=$pulse_pid
  if [ -n "${PELORIN_PRIVATE_PULSE:-}" ] && [ -f "$PELORIN_PRIVATE_PULSE/pulse.pid" ]; then
    pid=$(cat "$PELORIN_PRIVATE_PULSE/pulse.pid")
    rm -f "$PELORIN_PRIVATE_PULSE/pulse.pid"
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    # One started by this shell is waited for; one started by another shell
    # has ended once it no longer answers.
    if [ "$pid" = "$pulse_pid" ]; then
      wait "$pid" 2>/dev/null || true
    else
      local _
      for _ in $(seq 100); do pactl info >/dev/null 2>&1 || break; sleep 0.1; done
    fi
  fi
  pulse_pid=
}
