#!/usr/bin/env bash
# Runs inside the private display session of run.sh.
set -euo pipefail
dir=$(mktemp -d)
fixture=; watcher=; feeder=
trap 'kill $fixture $watcher $feeder 2>/dev/null; rm -rf "$dir"' EXIT
bin="$BENCH_BUILD/helpers/speakers"
cat > "$dir/rules.json" <<'RULES'
{"apps": [{"name": "Meeting", "bundles": ["^org\\.example\\.meeting$"], "window": "meeting",
  "speaking": [{"re": "^(.+) is speaking$", "view": "speaker"}], "roster": [{"re": "^In call: (.+)$"}],
  "share": ["is presenting"]}], "maxNodes": 2500}
RULES
"$bin/app.pelorin.speakers" --prompt
mkfifo "$dir/in"
sleep 1000 > "$dir/in" &
feeder=$!  # keeps the fixture's standard input open
GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.meeting.desktop "$bin/pelorin-meeting-fixture" --extra 1970 < "$dir/in" >/dev/null &
fixture=$!
sleep 4
echo "speak Bob Stone" > "$dir/in"
sleep 0.5

ours=$("$BENCH_BUILD/bench/speakers/pelorin-speakers-scan-bench" "$dir/rules.json" "$BENCH_ROUNDS")
theirs=$(/usr/bin/python3 "$BENCH_DIR/pyatspi_scan.py" meeting 2500 "$BENCH_ROUNDS")
python3 -c "
import json
o = json.loads('$ours'); t = json.loads('$theirs')
print(f\"full scan of {o['nodes']} elements: watcher {o['scanMs']:.1f} ms, pyatspi {t['scanMs']:.1f} ms ({t['nodes']} elements), ratio {o['scanMs']/t['scanMs']:.3f}\")
print(f\"hot re-walk: watcher {o['hotMs']:.1f} ms, ratio to the pyatspi full walk {o['hotMs']/t['scanMs']:.3f}\")
"

# CPU share of the watcher at the default poll interval with the meeting up (the small window).
kill $fixture; sleep 0.5
GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.meeting.desktop "$bin/pelorin-meeting-fixture" < "$dir/in" >/dev/null &
fixture=$!
sleep 3
mkdir "$dir/watch"
"$bin/app.pelorin.speakers" --rules "$dir/rules.json" --watch "$dir/watch" &
watcher=$!
sleep 2
read -r share _ < <(node "$BENCH_DIR/../lib/cpu_share.mjs" "$watcher" "$BENCH_SECONDS")
echo "watcher CPU at the default poll interval: $share% of one core over $BENCH_SECONDS s"
touch "$dir/watch/stop"; wait $watcher || true
