// Supervision of a packaged server, acted out by a fake node in a bundle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { driver, makeHome, sleep, start, waitFor } from './lib.mjs';

// Each start appends "<n> <ms since epoch>" to fake-runs and acts out line n of fake-script.
const fakeNode = `#!/bin/sh
state="$HOME/.loomhall"
n=$(( $(cat "$state/fake-count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$state/fake-count"
echo "$n $(date +%s%3N) $LH_PACKAGED $PWD $1" >> "$state/fake-runs"
echo "fake server run $n"
case "$(sed -n "\${n}p" "$state/fake-script")" in
  restart) exit 75 ;;
  crash) exit 1 ;;
  signal) kill -KILL $$ ;;
  quiet) exit 0 ;;
  stop) mkdir -p "$state/rescue"; touch "$state/rescue/stopped"; exit 143 ;;
  *) exec sleep 1000 ;;
esac
`;

function makeBundle(home) {
  const resources = path.join(home, 'Fake.app', 'Contents', 'Resources');
  fs.mkdirSync(path.join(resources, 'node'), { recursive: true });
  fs.mkdirSync(path.join(resources, 'app', 'server'), { recursive: true });
  fs.writeFileSync(path.join(resources, 'node', 'node'), fakeNode, { mode: 0o755 });
  fs.writeFileSync(path.join(resources, 'app', 'server', 'index.mjs'), '');
  return resources;
}

test('restarts follow the exit code: restart request, crashes, a signal, an unasked stop and an asked one', async (t) => {
  const home = makeHome(t);
  const resources = makeBundle(home);
  fs.mkdirSync(path.join(home, '.loomhall'), { mode: 0o700 });
  fs.writeFileSync(path.join(home, '.loomhall', 'fake-script'), 'restart\ncrash\nsignal\nquiet\nstop\n');
  const shell = start(t, driver, ['start-server', resources], { home });

  const runsFile = path.join(home, '.loomhall', 'fake-runs');
  const runs = () => (fs.existsSync(runsFile) ? fs.readFileSync(runsFile, 'utf8').trim().split('\n') : []);
  await waitFor('five starts', () => runs().length >= 5, 40000);
  await sleep(3000);  // the asked-for stop ends supervision: no sixth start
  const lines = runs();
  assert.equal(lines.length, 5, lines.join('\n'));
  const at = lines.map((l) => Number(l.split(' ')[1]));
  const gap = (i) => at[i] - at[i - 1];
  assert.ok(gap(1) < 1500, `restart request restarts at once (${gap(1)} ms)`);
  assert.ok(gap(2) >= 2000 && gap(2) < 4000, `crash backs off 2 s (${gap(2)} ms)`);
  assert.ok(gap(3) >= 2000 && gap(3) < 4000, `a signal counts as a crash (${gap(3)} ms)`);
  assert.ok(gap(4) >= 15000, `an unasked stop waits 15 s for a server (${gap(4)} ms)`);
  for (const l of lines) {
    const [, , packaged, cwd, script] = l.split(' ');
    assert.equal(packaged, '1');
    assert.equal(cwd, path.join(resources, 'app'));
    assert.equal(script, path.join(resources, 'app', 'server', 'index.mjs'));
  }
  assert.match(shell.out.stderr, /^\[pelorin\] server stopped \(0\) without a stop being asked for: starting it again$/m);
  assert.equal(shell.out.stderr.match(/server stopped/g).length, 1);
  const log = fs.readFileSync(path.join(home, '.loomhall', 'server.log'), 'utf8');
  assert.deepEqual(log.trim().split('\n'), [1, 2, 3, 4, 5].map((n) => `fake server run ${n}`));
});

test('an unwritable state folder ends supervision without a start', async (t) => {
  const home = makeHome(t);
  const resources = makeBundle(home);
  fs.mkdirSync(path.join(home, '.loomhall'), { mode: 0o700 });
  fs.mkdirSync(path.join(home, '.loomhall', 'server.log'));  // cannot be opened for appending
  start(t, driver, ['start-server', resources], { home });
  await sleep(1500);
  assert.equal(fs.existsSync(path.join(home, '.loomhall', 'fake-runs')), false);
});
