// app.pelorin.focuswatch on a private X server with openbox: fixture windows
// of separate processes take the front, are clicked and typed at with XTest
// (xdotool), and restore requests go in on the watcher's standard input.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import test from 'node:test';

import { jsonLineReader } from '../lib/json_lines.mjs';
import { waitFor } from '../lib/wait.mjs';
import { helperPath, release, run } from './lib.mjs';

const focuswatch = helperPath('Pelorin (focuswatch).app', 'app.pelorin.focuswatch');
const fixturePath = join(release, 'helpers/focuswatch/pelorin-focus-fixture');
// Generous: window managers on a loaded two-core machine can be slow.
const WAIT_MS = 20000;

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

function wmState(window) {
  return spawnSync('xprop', ['-id', String(window), 'WM_STATE'], { encoding: 'utf8' }).stdout;
}

async function fixture(t, title, ...options) {
  const child = spawn(fixturePath, ['--title', title, ...options], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  const out = jsonLineReader(child.stdout, WAIT_MS);
  const { window } = await out.nextLine((l) => l.ready, `ready from ${title}`);
  return { child, window, pid: child.pid, activate: () => child.stdin.write('activate\n') };
}

function startWatcher(t, env = process.env) {
  const child = spawn(focuswatch, [], { stdio: ['pipe', 'pipe', 'pipe'], env });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const closed = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  t.after(() => child.kill('SIGKILL'));
  return { child, ...jsonLineReader(child.stdout, WAIT_MS), stderr: () => stderr, closed, send: (o) => child.stdin.write(`${JSON.stringify(o)}\n`) };
}

const activationOf = (pid) => (l) => l.t === 'act' && l.pid === pid;
const replyFor = (pid) => (l) => l.t === 'restored' && l.pid === pid;

// Two fixture windows, `a` in front, and a watcher started after that.
async function twoWindows(t, bOptions = []) {
  const a = await fixture(t, 'Fixture A');
  const b = await fixture(t, 'Fixture B', ...bOptions);
  const probe = startWatcher(t);
  await probe.nextLine((l) => l.t === 'ready', 'ready');
  if (probe.lines[0].front.pid !== a.pid) {
    a.activate();
    await probe.nextLine(activationOf(a.pid), 'activation of A');
  }
  probe.child.kill('SIGKILL');
  const watcher = startWatcher(t);
  await watcher.nextLine((l) => l.t === 'ready', 'ready');
  return { a, b, watcher };
}

test('ready line, activation events with process chain, click owner and previous application', async (t) => {
  // B sets no _NET_WM_PID: its process comes from the X server's client ids.
  const { a, b, watcher } = await twoWindows(t, ['--no-pid']);
  const exe = readFileSync(`/proc/${a.pid}/cmdline`, 'utf8').split('\0')[0];
  assert.deepEqual(watcher.lines[0], {
    t: 'ready', front: { pid: a.pid, bundle: null, name: 'pelorin-focus-fixture', path: exe },
  });

  xdotool('mousemove', '--window', String(b.window), '30', '30', 'click', '1');
  const event = await watcher.nextLine(activationOf(b.pid), 'activation of B by a click');
  assert.equal(event.clickPid, b.pid);
  assert.equal(event.clickBundle, null);
  assert.ok(event.clickAgo >= 0 && event.clickAgo < 10, `clickAgo ${event.clickAgo}`);
  assert.ok(event.mouseAgo >= 0 && event.mouseAgo < 10, `mouseAgo ${event.mouseAgo}`);
  assert.deepEqual(event.prev, watcher.lines[0].front);
  assert.equal(event.name, 'pelorin-focus-fixture');
  assert.equal(event.chain[0], process.pid, 'the test started the fixture');
  assert.ok(!event.chain.includes(1) && !event.chain.includes(0));
  assert.ok(Math.abs(event.at - Date.now()) < 60000, `at ${event.at}`);
  assert.ok(event.started <= event.at && event.started > event.at - 600000, `started ${event.started}`);
  assert.ok(Object.keys(event).every((k, i, keys) => i === 0 || keys[i - 1] < k), 'keys sorted');

  // Taken without a click: the click is still reported, with a longer clickAgo.
  a.activate();
  const later = await watcher.nextLine(activationOf(a.pid), 'activation of A');
  assert.equal(later.clickPid, b.pid);
  assert.ok(later.clickAgo >= event.clickAgo);
  assert.equal(later.prev.pid, b.pid);
  watcher.child.stdin.end();
  assert.deepEqual(await watcher.closed, { status: 0, signal: null });
  assert.equal(watcher.stderr(), '');
});

test('idle times grow without input and restart on XTest input', async (t) => {
  const { a, b, watcher } = await twoWindows(t);
  const quiet = 1500;
  await new Promise((resolve) => setTimeout(resolve, quiet));
  b.activate();
  const idle = await watcher.nextLine(activationOf(b.pid), 'activation of B');
  for (const key of ['mouseAgo', 'keyAgo', 'flagsAgo']) assert.ok(idle[key] >= quiet / 1000 - 0.1, `${key} ${idle[key]}`);

  let since = Date.now();
  xdotool('key', 'a');
  a.activate();
  const typed = await watcher.nextLine(activationOf(a.pid), 'activation of A');
  assert.ok(typed.keyAgo <= (Date.now() - since) / 1000 + 0.05, `keyAgo ${typed.keyAgo}`);
  assert.ok(typed.flagsAgo > typed.keyAgo && typed.mouseAgo > typed.keyAgo, JSON.stringify(typed));

  since = Date.now();
  xdotool('key', 'shift');
  xdotool('mousemove', '--window', String(b.window), '20', '20', 'click', '1');
  const clicked = await watcher.nextLine(activationOf(b.pid), 'activation of B by a click');
  const bound = (Date.now() - since) / 1000 + 0.05;
  assert.ok(clicked.flagsAgo <= bound && clicked.mouseAgo <= bound, JSON.stringify(clicked));
  assert.ok(clicked.keyAgo >= clicked.flagsAgo, 'a modifier key is not a key press');
});

test('restore requests: activation, moot, not running and ignored lines', async (t) => {
  const { a, b, watcher } = await twoWindows(t);
  b.activate();
  await watcher.nextLine(activationOf(b.pid), 'activation of B');
  const reply = async (request) => {
    watcher.send(request);
    return watcher.nextLine((l) => l.t === 'restored', `reply to ${JSON.stringify(request)}`);
  };

  // Lines that are not requests get no reply: the next reply is the next request's.
  watcher.child.stdin.write(`{"restore":"1"}\nnot json\n{"restore":4294967296,"intruder":${b.pid}}\n`);
  assert.deepEqual(await reply({ restore: 99999999, intruder: b.pid }), { t: 'restored', pid: 99999999, ok: false });
  assert.deepEqual(await reply({ restore: a.pid }), { t: 'restored', pid: a.pid, ok: false, how: 'moot' });
  assert.deepEqual(await reply({ restore: a.pid, intruder: b.pid }), { t: 'restored', pid: a.pid, ok: true, how: 'activate' });
  assert.ok(watcher.lines.some(activationOf(a.pid)), 'the restore activated A');
  assert.equal(watcher.lines.filter((l) => l.t === 'restored').length, 3);
});

function activeWindow() {
  const out = spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout;
  return Number.parseInt(out.split('#')[1], 16);
}

test('an intruder that takes the front back: never hidden with noHide, else hidden and shown again', async (t) => {
  const { a, b, watcher } = await twoWindows(t);
  // B takes the front back every time it loses it.
  b.child.stdin.write('steal-back 1000\n');
  b.activate();
  await watcher.nextLine(activationOf(b.pid), 'activation of B');
  watcher.send({ restore: a.pid, intruder: b.pid, noHide: true });
  const noHide = await watcher.nextLine(replyFor(a.pid), 'reply with noHide');
  assert.equal(noHide.how, 'activate');
  assert.match(wmState(b.window), /Normal/, 'never hidden');

  // Now B takes the front back once: the restore hides it, shows it again
  // behind A and answers "hide" (or "activate" when B was too slow to take it back).
  b.child.stdin.write('steal-back 1\n');
  b.activate();
  await new Promise((resolve) => setTimeout(resolve, 500));
  watcher.send({ restore: a.pid, intruder: b.pid });
  const reply = await watcher.nextLine(replyFor(a.pid), 'reply');
  t.diagnostic(`reply: ${JSON.stringify(reply)}`);
  assert.ok(reply.ok && ['activate', 'hide'].includes(reply.how), JSON.stringify(reply));
  assert.match(wmState(b.window), /Normal/, 'shown again');
  assert.equal(activeWindow(), a.window);
});

test('ends with 0 when its parent changes', async () => {
  // A shell starts the watcher, prints its pid and ends: the watcher is left to another parent.
  const shell = spawn('sh', ['-c', 'exec 3<&0; "$0" <&3 >/dev/null & echo $!; sleep 0.5', focuswatch],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const pid = Number(await new Promise((resolve) => createInterface({ input: shell.stdout }).once('line', resolve)));
  const gone = () => !existsSync(`/proc/${pid}`) || /\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  try {
    await waitFor('the watcher gone after its parent ended', gone, WAIT_MS, 100);
  } finally {
    shell.stdin.end();
  }
});

test('without a display: no front application, nothing to restore', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  const r = await run(focuswatch, [], { env, input: '{"restore":1}\n' });
  assert.equal(r.status, 0);
  assert.deepEqual(r.stdout.trim().split('\n').map((l) => JSON.parse(l)),
    [{ t: 'ready', front: {} }, { t: 'restored', pid: 1, ok: false }]);
});

test('a request after an over-long line is answered; input faster than it is handled waits in the pipe', async (t) => {
  const watcher = startWatcher(t);
  await watcher.nextLine((l) => l.t === 'ready', 'ready');
  const request = '{"restore":99999999}\n';
  // The over-long line and the request come in one write.
  watcher.child.stdin.write(`${'x'.repeat(70000)}\n${request}`);
  assert.deepEqual(await watcher.nextLine(replyFor(99999999), 'reply after the long line'),
    { t: 'restored', pid: 99999999, ok: false });

  // Nobody reads the replies now: once the watcher's output pipe is full it
  // cannot answer, and the requests it has not read must stay in its input pipe.
  watcher.child.stdout.pause();
  // Killed at the end with requests still queued here: their write fails then.
  watcher.child.stdin.on('error', () => {});
  const chunk = request.repeat(Math.ceil(65536 / request.length));
  const limit = 256 * 1024 * 1024;
  let sent = 0;
  let stalled = false;
  while (sent < limit && !stalled) {
    sent += chunk.length;
    if (!watcher.child.stdin.write(chunk)) {
      stalled = !(await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), 3000);
        watcher.child.stdin.once('drain', () => { clearTimeout(timer); resolve(true); });
      }));
    }
  }
  const rssKiB = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${watcher.child.pid}/status`, 'utf8'))[1]);
  t.diagnostic(`input taken before it waited: ${sent} bytes; watcher's resident memory ${rssKiB} KiB`);
  assert.ok(stalled, `all of ${sent} bytes were taken while no reply could be written`);
  assert.ok(sent < 16 * 1024 * 1024, `${sent} bytes taken`);
  assert.ok(rssKiB < 200 * 1024, `resident memory ${rssKiB} KiB`);
});
