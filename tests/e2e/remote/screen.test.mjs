// Screen and window operations, permission modes and the control socket,
// against a real X server with a window manager and the GTK fixture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  clientArea, coreDriver, fixtureBundle, fixtureName, helpersDir, imageSize, makeHome, pixel, request, runHelper, startFixture, waitFor,
} from './lib.mjs';
import { startUnixFlood } from '../lib/unix_flood.mjs';

async function fixtureWindow(where, pid) {
  return waitFor('the fixture in the window list', async () => {
    const list = await request(where, { op: 'windows' }, 'windows');
    return list.windows.find((w) => w.pid === pid);
  });
}

test('the window list names the fixture and a screenshot shows what it drew', async (t) => {
  const where = makeHome(t);
  const { child } = await startFixture(t, ['--title', 'Fixture one']);
  const win = await fixtureWindow(where, child.pid);
  assert.equal(win.app, fixtureName);
  assert.equal(win.bundle, fixtureBundle);
  assert.ok(win.w >= 160 && win.h >= 80, JSON.stringify(win));
  // The window manager's frame (its title bar) is part of the window.
  const client = clientArea(win.id);
  assert.ok(win.y < client.y && win.h > client.h && win.x <= client.x, `${JSON.stringify(win)} ${JSON.stringify(client)}`);

  const file = path.join(where.recorder, 'screen.jpg');
  const shot = await request(where, { op: 'screenshot', file });
  assert.deepEqual(shot, { ok: true, points: [1920, 1080], origin: [0, 0], display: 1, displays: 1 });
  assert.deepEqual(imageSize(file), [1920, 1080]);
  const [r, g, b] = pixel(file, client.x + 40, client.y + 30);
  assert.ok(Math.abs(r - 220) < 12 && Math.abs(g - 30) < 12 && Math.abs(b - 40) < 12, `pixel ${r},${g},${b}`);
  assert.equal((fs.statSync(file).mode & 0o777), 0o600);

  assert.deepEqual(await request(where, { op: 'screenshot', file, display: 2 }),
    { ok: false, refused: 'no-display', displays: 1 });
  const outside = await request(where, { op: 'screenshot', file: '/tmp/pelorin-outside.jpg' });
  assert.equal(outside.ok, false);
  assert.ok(!fs.existsSync('/tmp/pelorin-outside.jpg'));

  const small = path.join(where.recorder, 'window.jpg');
  assert.deepEqual(await request(where, { op: 'shot', file: small, window: win.id }), { ok: true });
  const [w, h] = imageSize(small);
  assert.ok(w <= 560 && h <= 560 && w > 100, `${w}x${h}`);
  const [sr, sg, sb] = pixel(small, 10, 10);
  assert.ok(sr > 180 && sg < 80 && sb < 80, `window pixel ${sr},${sg},${sb}`);
});

test('permission modes and a stale result', async (t) => {
  const where = makeHome(t);
  const out = path.join(where.recorder, 'perm.json');
  assert.equal(await runHelper(['--prompt', '--out', out], where.home), 0);
  assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), { trusted: true });
  assert.equal(await runHelper(['--check', '--out', out], where.home), 0);
  assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), { trusted: true, screen: true });

  // "--in" as the last element: no request, and the old result is not what is read back.
  fs.writeFileSync(out, '{"ok":true,"stale":true}');
  assert.equal(await runHelper(['run', '--out', out, '--in'], where.home), 0);
  assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), { ok: false, error: 'bad request' });
  assert.equal(await runHelper(['--bogus', '--out', out], where.home), 0);
  assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), { ok: false, error: 'bad request' });
});

// The session's accessibility switch (org.a11y.Status IsEnabled).
function setAccessibility(on) {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
    '--method', 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', on ? '<true>' : '<false>']);
}

// Each run dials the session bus; another user who fills every listener it
// can see, and takes over each name it saw go, has no way to make the dial
// fail (and so be read as trusted) or hang.
test('with accessibility off the check says not trusted, also while another user floods',
  { timeout: 120000 }, async (t) => {
    const where = makeHome(t);
    const out = path.join(where.recorder, 'check.json');
    setAccessibility(false);
    t.after(() => setAccessibility(true));
    const check = async () => {
      assert.equal(await runHelper(['--check', '--out', out], where.home), 0);
      return JSON.parse(fs.readFileSync(out, 'utf8'));
    };
    assert.deepEqual(await check(), { trusted: false, screen: true });
    await startUnixFlood(t);
    for (let run = 0; run < 8; run += 1) assert.deepEqual(await check(), { trusted: false, screen: true }, `run ${run}`);
    setAccessibility(true);
    assert.deepEqual(await check(), { trusted: true, screen: true });
  });

function control(home, body) {
  return new Promise((resolve, reject) => {
    const s = net.connect(path.join(home, '.loomhall', 'run', 'control.sock'));
    let reply = '';
    s.on('data', (d) => { reply += d; });
    s.on('end', () => resolve(reply));
    s.on('error', reject);
    s.on('connect', () => s.end(JSON.stringify(body) + '\n'));
  });
}

test('launched through the shell\'s control socket with real request and result files', async (t) => {
  const where = makeHome(t);
  const server = spawn(coreDriver, ['control', helpersDir], { env: { ...process.env, HOME: where.home }, stdio: 'ignore', detached: true });
  t.after(() => { try { process.kill(-server.pid, 'SIGKILL'); } catch { /* gone */ } });
  await waitFor('the control socket', () => fs.existsSync(path.join(where.home, '.loomhall', 'run', 'control.sock')));

  const req = path.join(where.recorder, 'r.json');
  const out = path.join(where.recorder, 'r.out.json');
  fs.writeFileSync(req, JSON.stringify({ op: 'caps' }));
  fs.writeFileSync(out, '{"stale":true}');
  const reply = await control(where.home, { helper: 'Pelorin (control).app', args: ['run', '--in', req, '--out', out] });
  assert.equal(reply, '{"code":0,"ok":true}\n');
  assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), { ok: true, pins: true, pinLevel: 3 });
  assert.ok(!fs.existsSync(req), 'the request file is deleted');

  const refused = JSON.parse(await control(where.home, { helper: 'Pelorin (control).app', args: ['run', '--in', '/etc/passwd', '--out', out] }));
  assert.equal(refused.ok, false);
});
