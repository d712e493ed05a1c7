// Who an application is and what lies at a point, across the helpers: the
// fixture launched from its desktop file is the same application to the
// focus watcher, the remote-control helper and the speaker watcher; a window
// that sets no _NET_WM_PID is listed with its process; clicks pinned to the
// desktop and to a program without accessibility hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { collectJsonLines } from '../lib/json_lines.mjs';
import {
  fixtureBundle, fixtureName, helpersDir, makeHome, request, runHelper, startFixture, waitFor,
} from './lib.mjs';

const release = process.env.PELORIN_RELEASE;
const focuswatch = path.join(helpersDir, 'Pelorin (focuswatch).app', 'Contents', 'MacOS', 'app.pelorin.focuswatch');
const speakers = path.join(release, 'helpers', 'speakers', 'app.pelorin.speakers');

async function listed(where, pid) {
  return waitFor(`process ${pid} in the window list`, async () => {
    const list = await request(where, { op: 'windows' }, 'windows');
    return list.windows.find((w) => w.pid === pid);
  }, 15000);
}

function run(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, out }));
  });
}

test('the fixture launched from its desktop file has one identity in every helper', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  const { child } = await startFixture(t);
  const pid = child.pid;

  const win = await listed(where, pid);
  assert.equal(win.bundle, fixtureBundle);
  assert.equal(win.app, fixtureName);
  const front = await request(where, { op: 'front', app: fixtureBundle }, 'front');
  assert.equal(front.ok, true, JSON.stringify(front));
  assert.equal(front.at.pid, pid);
  assert.equal(front.at.bundle, fixtureBundle);
  const only = await request(where, { op: 'click', x: win.x + win.w / 2, y: win.y + win.h / 2, only: 'org.example.fixture' }, 'only');
  assert.equal(only.ok, true, JSON.stringify(only));
  assert.equal(only.target, fixtureBundle);

  const watcher = spawn(focuswatch, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => watcher.kill('SIGKILL'));
  const lines = collectJsonLines(watcher.stdout);
  const ready = await waitFor('the focus watcher\'s ready line', () => lines.find((l) => l.t === 'ready'));
  assert.equal(ready.front.pid, pid);
  assert.equal(ready.front.bundle, fixtureBundle);
  assert.equal(ready.front.name, fixtureName);

  const rules = path.join(where.recorder, 'rules.json');
  fs.writeFileSync(rules, JSON.stringify({ apps: [{ name: 'Fixture', bundles: [`^${fixtureBundle.replaceAll('.', '\\.')}$`] }] }));
  const probe = await run(speakers, ['--probe', '--rules', rules]);
  assert.equal(probe.code, 0);
  const report = JSON.parse(probe.out);
  assert.equal(report.trusted, true);
  assert.deepEqual(report.apps.map((a) => a.bundle), [fixtureBundle]);
});

test('a window without _NET_WM_PID is listed with its process, and a click pinned to it holds', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  // xmessage sets no _NET_WM_PID and is not on the accessibility bus.
  const xmessage = spawn('xmessage', ['-geometry', '+700+500', 'a program without accessibility'], { stdio: 'ignore' });
  t.after(() => xmessage.kill('SIGKILL'));
  const win = await listed(where, xmessage.pid);
  assert.match(execFileSync('xprop', ['-id', String(win.id), '_NET_WM_PID'], { encoding: 'utf8' }), /not found/);
  assert.equal(win.bundle, '');
  assert.equal(win.app, 'xmessage');

  // The middle of its title bar: the window manager's frame belongs to the window.
  const point = { x: win.x + win.w / 2, y: win.y + 4 };
  const hit = await request(where, { op: 'hit', ...point }, 'hit');
  assert.deepEqual(hit, { ok: true, pid: xmessage.pid, win: win.id, bundle: '' });
  const pinned = await request(where, { op: 'click', ...point, atPid: xmessage.pid, atWin: win.id, protect: ['org.example.'] }, 'click');
  assert.equal(pinned.ok, true, JSON.stringify(pinned));
  assert.equal(pinned.pinnedWindow, true);
  assert.equal(pinned.pointChecked, true);
  const elsewhere = await request(where, { op: 'click', ...point, atPid: xmessage.pid + 100000 }, 'click');
  assert.equal(elsewhere.refused, 'moved');
});

test('a click pinned to the desktop holds, and a protect list does not refuse it', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  const point = { x: 1915, y: 1075 };
  const { windows } = await request(where, { op: 'windows' }, 'windows');
  assert.ok(!windows.some((w) => point.x >= w.x && point.x < w.x + w.w && point.y >= w.y && point.y < w.y + w.h),
    'no window covers the corner');
  const click = await request(where, { op: 'click', ...point, atPid: 0, protect: ['org.example.'] }, 'click');
  assert.equal(click.ok, true, JSON.stringify(click));
  assert.equal(click.pinned, true);
  assert.equal(click.pointChecked, true);
  assert.equal((await request(where, { op: 'click', ...point, atPid: 1 }, 'click')).refused, 'moved');
});
