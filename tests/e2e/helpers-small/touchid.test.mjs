// app.pelorin.touchid through PAM's test wrapper (pam_matrix with a password
// file made here), the prompt answered with XTest input.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';

import { helperPath, run, tempDir } from './lib.mjs';

const touchid = helperPath('Pelorin (touchid).app', 'app.pelorin.touchid');
const libdir = '/usr/lib/x86_64-linux-gnu';
const password = 'correct horse 42';

function pamEnv(t) {
  const dir = tempDir(t, 'pelorin-pam-');
  const passdb = join(dir, 'passdb');
  writeFileSync(passdb, `${userInfo().username}:${password}:app.pelorin.touchid\n`);
  const module = `${libdir}/pam_wrapper/pam_matrix.so passdb=${passdb}`;
  writeFileSync(join(dir, 'app.pelorin.touchid'), `auth required ${module}\naccount required ${module}\n`);
  return {
    ...process.env,
    LD_PRELOAD: `${libdir}/libpam_wrapper.so`,
    PAM_WRAPPER: '1',
    PAM_WRAPPER_SERVICE_DIR: dir,
  };
}

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

// Starts the helper, waits for its dialog and answers it with `keys`.
async function confirm(t, keys, args = []) {
  const child = spawn(touchid, args, { env: pamEnv(t), stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.kill('SIGKILL'));
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('close', (status) => resolve(status)));
  const window = xdotool('search', '--sync', '--onlyvisible', '--pid', String(child.pid), '--name', '^Pelorin$').split('\n')[0];
  xdotool('windowactivate', '--sync', window);
  keys(window);
  const status = await Promise.race([ended, new Promise((_, reject) => setTimeout(() => reject(new Error('no answer')), 30000))]);
  return { status, stdout, stderr };
}

test('the right password confirms the owner', async (t) => {
  const r = await confirm(t, () => { xdotool('type', '--delay', '20', password); xdotool('key', 'Return'); });
  assert.deepEqual(r, { status: 0, stdout: 'ok\n', stderr: '' });
});

test('a wrong password, Cancel and closing the dialog deny', async (t) => {
  const answers = {
    'wrong password': () => { xdotool('type', '--delay', '20', 'wrong horse'); xdotool('key', 'Return'); },
    'Escape (Cancel)': () => xdotool('key', 'Escape'),
    'Cancel while typing': () => { xdotool('type', '--delay', '20', password.slice(0, 5)); xdotool('key', 'Escape'); },
    'close button (Alt+F4 to the window manager)': () => xdotool('key', 'alt+F4'),
  };
  for (const [name, keys] of Object.entries(answers)) {
    assert.deepEqual(await confirm(t, keys, ['open the vault']), { status: 1, stdout: 'denied\n', stderr: '' }, name);
  }
});

test('without a display, or with an empty reason, the check is unavailable', async (t) => {
  const env = { ...pamEnv(t), DISPLAY: '' };
  delete env.WAYLAND_DISPLAY;
  assert.deepEqual(await run(touchid, [], { env }), { status: 2, signal: null, stdout: 'unavailable\n', stderr: '' });
  assert.deepEqual(await run(touchid, [''], { env: pamEnv(t) }),
    { status: 2, signal: null, stdout: 'unavailable\n', stderr: '' });
});

test('the test wrapper is in place', () => {
  assert.ok(existsSync(`${libdir}/libpam_wrapper.so`) && existsSync(`${libdir}/pam_wrapper/pam_matrix.so`));
});
