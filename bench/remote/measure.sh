#!/usr/bin/env bash
# Runs inside the private display session of run.sh.
set -euo pipefail
helper="$BENCH_BUILD/bundle/Pelorin.app/Contents/Resources/app/helpers/Pelorin (control).app/Contents/MacOS/app.pelorin.control"
only="${BENCH_ONLY:-}"
rec="$HOME/.loomhall/recorder"
mkdir -p "$rec"
trap 'kill $fixture 2>/dev/null' EXIT
now() { date +%s%N; }

"$helper" --prompt
# Launched as from a desktop file, which gives the application its identifier.
GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.RemoteFixture.desktop "$BENCH_BUILD/helpers/remote/pelorin-remote-fixture" --nodes 2000 >/dev/null &
fixture=$!
sleep 3

run_helper() {  # run_helper <request json>
  printf '%s' "$1" > "$rec/req.json"
  "$helper" run --in "$rec/req.json" --out "$rec/out.json"
}

# Each benchmark: a warm-up of both, then alternating rounds.
if [ "$only" != ax ]; then
  run_helper '{"op":"screenshot","file":"'"$rec"'/shot.jpg"}'
  import -window root "$rec/import.jpg"
  ours=0; theirs=0
  for _ in $(seq "$BENCH_ROUNDS"); do
    t0=$(now); run_helper '{"op":"screenshot","file":"'"$rec"'/shot.jpg"}'; t1=$(now)
    import -window root "$rec/import.jpg"; t2=$(now)
    ours=$((ours + t1 - t0)); theirs=$((theirs + t2 - t1))
  done
  python3 -c "o=$ours/$BENCH_ROUNDS/1e6; t=$theirs/$BENCH_ROUNDS/1e6; print(f'screenshot 1920x1080 to JPEG: helper {o:.1f} ms, import {t:.1f} ms, ratio {o/t:.3f}')"
fi

[ "$only" = screenshot ] && exit 0

run_helper '{"op":"ax","bundle":"org.example.RemoteFixture","max":5000,"depth":80}'
nodes=$(python3 -c "import json;print(len(json.load(open('$rec/out.json'))['nodes']))")
/usr/bin/python3 "$BENCH_DIR/pyatspi_walk.py" pelorin-remote-fixture >/dev/null
ours=0; theirs=0
for _ in $(seq "$BENCH_ROUNDS"); do
  t0=$(now); run_helper '{"op":"ax","bundle":"org.example.RemoteFixture","max":5000,"depth":80}'; t1=$(now)
  /usr/bin/python3 "$BENCH_DIR/pyatspi_walk.py" pelorin-remote-fixture >/dev/null; t2=$(now)
  ours=$((ours + t1 - t0)); theirs=$((theirs + t2 - t1))
done
python3 -c "o=$ours/$BENCH_ROUNDS/1e6; t=$theirs/$BENCH_ROUNDS/1e6; print(f'ax walk of {$nodes} elements: helper {o:.1f} ms, pyatspi {t:.1f} ms, ratio {o/t:.3f}')"
