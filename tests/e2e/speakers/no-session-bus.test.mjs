// The accessibility checks of the speaker watcher and of the remote-control
// helper in a session that has an X display but no D-Bus session bus: they
// answer "not trusted" and start no bus, nor the accessibility bus launcher
// that a bus would start in turn; such processes would outlive the check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');

// Processes whose environment holds `entry` ("NAME=value"), with their command lines.
function processesWith(entry) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(entry)) continue;
      const state = fs.readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /, '')[0];
      if (state !== 'Z') found.push({ pid: Number(pid), cmd: fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ') });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

const checks = [
  ['speaker watcher', path.join(release, 'helpers/speakers/app.pelorin.speakers'), { trusted: false }],
  ['remote-control helper', path.join(release, 'helpers/remote/app.pelorin.control'), { trusted: false, screen: true }],
];

for (const [name, program, answer] of checks) {
  test(`${name}: --check without a session bus starts no bus`, async (t) => {
    // A home and runtime folder of its own mark everything started on its behalf.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-no-bus-'));
    const home = path.join(dir, 'home');
    const runtime = path.join(dir, 'run');
    fs.mkdirSync(home);
    fs.mkdirSync(runtime, { mode: 0o700 });
    const mark = `HOME=${home}`;
    t.after(() => {
      for (const p of processesWith(mark)) process.kill(p.pid, 'SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    });
    const out = path.join(dir, 'check.json');
    const env = { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, HOME: home, XDG_RUNTIME_DIR: runtime };
    const r = spawnSync(program, ['--check', '--out', out], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), answer);
    await sleep(500);  // a bus launcher started by the check would be up by now
    assert.deepEqual(processesWith(mark), []);
  });
}
