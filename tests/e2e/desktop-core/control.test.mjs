// The control socket against real helper processes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {
  childrenOf, control, driver, makeHelper, makeHome, processGone, processGroupOf, run, start, startControl,
  testBundle, waitFor,
} from './lib.mjs';

test('waited helpers report their exit, and a time-out leaves neither zombie nor grandchildren', async (t) => {
  const home = makeHome(t);
  const helpers = path.join(home, 'helpers');
  const marks = path.join(home, 'marks');
  fs.mkdirSync(marks);
  makeHelper(helpers, 'Three.app', 'exit 3');
  makeHelper(helpers, 'Signal.app', 'kill -TERM $$');
  makeHelper(helpers, 'Spawner.app', `sleep 60 & echo $! > ${marks}/grandchild\nexec sleep 60`);
  const server = await startControl(t, home, helpers);

  assert.equal(await control(home, { helper: 'Three.app' }), '{"code":3,"ok":true}\n');
  assert.equal(await control(home, { helper: 'Signal.app' }), '{"code":null,"ok":true}\n');

  const began = Date.now();
  assert.equal(await control(home, { helper: 'Spawner.app', timeout_ms: 5 }),
    '{"error":"the helper took too long","ok":false}\n');
  const took = Date.now() - began;
  assert.ok(took >= 950 && took < 5000, `time-out after ${took} ms`);
  const grandchild = Number(fs.readFileSync(path.join(marks, 'grandchild'), 'utf8'));
  await waitFor('the grandchild to be gone', () => processGone(grandchild), 3000);
  assert.deepEqual(childrenOf(server.child.pid), [], 'the shell keeps no child, zombie or not');
});

test('a background helper runs in its own process group and is reaped', async (t) => {
  const home = makeHome(t);
  const helpers = path.join(home, 'helpers');
  makeHelper(helpers, 'Bg.app', 'exec sleep 1');
  const server = await startControl(t, home, helpers);
  const reply = JSON.parse(await control(home, { helper: 'Bg.app', wait: false }));
  assert.equal(reply.ok, true);
  assert.equal(processGroupOf(reply.pid), reply.pid);
  assert.notEqual(processGroupOf(reply.pid), processGroupOf(server.child.pid));
  await waitFor('the background helper to be reaped', () => childrenOf(server.child.pid).length === 0, 5000);
});

test('the fifth connection is busy and the ninth background helper is too many', async (t) => {
  const home = makeHome(t);
  const helpers = path.join(home, 'helpers');
  makeHelper(helpers, 'Hold.app', 'exec sleep 2');
  makeHelper(helpers, 'LongHold.app', 'exec sleep 4');  // outlives the eight requests on a slow machine
  const server = await startControl(t, home, helpers);

  const held = [1, 2, 3, 4].map(() => control(home, { helper: 'Hold.app' }));
  await waitFor('the four held helpers running', () => childrenOf(server.child.pid).length === 4, 10000);
  // Answered at once, before anything was sent.
  assert.equal(await control(home, null, { halfClose: false }), '{"error":"busy","ok":false}\n');
  for (const reply of await Promise.all(held)) assert.equal(reply, '{"code":0,"ok":true}\n');

  const pids = [];
  for (let i = 0; i < 8; i++) {
    const r = JSON.parse(await control(home, { helper: 'LongHold.app', wait: false }));
    assert.equal(r.ok, true, JSON.stringify(r));
    pids.push(r.pid);
  }
  assert.equal(await control(home, { helper: 'Hold.app', wait: false }),
    '{"error":"too many helpers running","ok":false}\n');
  await waitFor('the background helpers to end', () => pids.every(processGone), 8000);
  await waitFor('a free slot', async () => {
    const r = JSON.parse(await control(home, { helper: 'Hold.app', wait: false }));
    return r.ok === true;
  }, 3000);
});

test('requests that get no reply or an error reply', async (t) => {
  const home = makeHome(t);
  const helpers = path.join(home, 'helpers');
  makeHelper(helpers, 'Pelorin (control).app', 'exit 0');
  await startControl(t, home, helpers);
  assert.equal(await control(home, null), '', 'closed without writing: no reply');
  assert.equal(await control(home, '\n'), '{"error":"not JSON","ok":false}\n');
  assert.equal(await control(home, '{"a":1} {"b":2}\n'), '{"error":"not JSON","ok":false}\n');
  assert.equal(await control(home, '{}'), '{"error":"no mode","ok":false}\n');
  assert.equal(await control(home, { args: ['run', '--in', '/tmp/a.json'] }),
    '{"error":"--in must be a file in Pelorin\'s recorder folder","ok":false}\n');
  const recorder = path.join(home, '.loomhall', 'recorder');
  assert.equal(await control(home, { args: ['run', '--in', `${recorder}/req.json`, '--out', `${recorder}/res.json`] }),
    '{"code":0,"ok":true}\n');
  assert.equal(await control(home, 'x'.repeat(9000) + '\n'), '{"error":"not JSON","ok":false}\n');
  assert.equal(await control(home, { helper: 'Missing.app' }),
    '{"error":"not one of Pelorin\'s helpers: Missing.app","ok":false}\n');
});

test('the shell finds the helpers folder of its own bundle', async (t) => {
  const home = makeHome(t);
  start(t, path.join(testBundle, 'Contents', 'MacOS', 'pelorin-desktop-core-driver'), ['control-bundle'], { home });
  await waitFor('the control socket', () => fs.existsSync(path.join(home, '.loomhall', 'run', 'control.sock')));
  assert.equal(await control(home, { helper: 'Trivial.app', args: ['7'] }), '{"code":7,"ok":true}\n');
});

test("the peer check refuses another user's connection", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-peer-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.chmodSync(dir, 0o777);
  const socket = path.join(dir, 's');
  for (const [who, uid, expected] of [['nobody', 65534, 'refused'], ['this user', undefined, 'ours']]) {
    const checker = start(t, driver, ['peer-check', socket]);
    await waitFor('the test socket', () => checker.out.stdout.includes('listening'));
    const client = start(t, process.execPath,
      ['-e', `require('net').connect(${JSON.stringify(socket)}).on('connect', () => setTimeout(() => process.exit(0), 200))`],
      uid === undefined ? {} : { uid, gid: uid });
    await client.exited;
    await checker.exited;
    assert.equal(checker.out.stdout.trim().split('\n').pop(), expected, who);
  }
});

test('the control socket is not served from a run folder that is not private', async (t) => {
  const home = makeHome(t);
  fs.mkdirSync(path.join(home, '.loomhall', 'run'), { recursive: true });
  fs.chownSync(path.join(home, '.loomhall', 'run'), 65534, 65534);
  const r = await run(driver, ['control', path.join(home, 'helpers')], { home });
  assert.equal(r.code, 1);
  assert.match(r.stderr, /not a private folder of this user/);
  assert.equal(fs.existsSync(path.join(home, '.loomhall', 'run', 'control.sock')), false);
});

test('the socket folder is private and the socket is only ours', async (t) => {
  const home = makeHome(t);
  await startControl(t, home, path.join(home, 'helpers'));
  assert.equal(fs.statSync(path.join(home, '.loomhall', 'run')).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.join(home, '.loomhall', 'run', 'control.sock')).mode & 0o777, 0o600);
  // A raw connection that sends nothing for 10 s is dropped without a reply.
  const began = Date.now();
  const reply = await new Promise((resolve) => {
    const s = net.connect(path.join(home, '.loomhall', 'run', 'control.sock'));
    let text = '';
    s.on('data', (d) => { text += d; });
    s.on('close', () => resolve(text));
  });
  assert.equal(reply, '');
  assert.ok(Date.now() - began >= 9500);
});
