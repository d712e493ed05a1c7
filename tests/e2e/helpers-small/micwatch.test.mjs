// app.pelorin.micwatch on the stage's private PulseAudio, which has a
// microphone-like null source "mic" and the null sink "speakers" (whose
// monitor records what it plays).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import test from 'node:test';

import { entityLadenPlist } from '../lib/info_plist.mjs';
import { startPulse, startRefusingPulse, stopPulse } from '../lib/private_pulse.mjs';
import { waitFor } from '../lib/wait.mjs';
import { helperPath, mustRun, release, run, tempDir } from './lib.mjs';

const micwatch = helperPath('Pelorin (micwatch).app', 'app.pelorin.micwatch');
const fixture = join(release, 'helpers/micwatch/pelorin-recording-fixture');

// Reads lines of a child's standard output one at a time.
function lineReader(child) {
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiters.shift();
    if (w) w(line); else lines.push(line);
  });
  return (timeoutMs = 15000) => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve, reject) => {
    const waiter = (line) => { clearTimeout(timer); resolve(line); };
    // A wait that times out gives up its place: the next line goes to the next wait.
    const timer = setTimeout(() => { waiters.splice(waiters.indexOf(waiter), 1); reject(new Error('no line')); }, timeoutMs);
    waiters.push(waiter);
  }));
}

function startWatch(t, env = process.env) {
  const child = spawn(micwatch, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  t.after(() => child.kill('SIGKILL'));
  return { child, next: lineReader(child), stderr: () => stderr };
}

// Starts a recording fixture and waits until its streams are set up. It is
// launched from the desktop file `bundle` (none when empty), its streams
// claim the application id `claims` (none when empty), and `program` is a
// copy of it to run instead.
async function record(t, source, streams, { bundle = 'org.example.Meet', claims = '', corked = false, program = fixture } = {}) {
  const env = { ...process.env };
  if (bundle) env.GIO_LAUNCHED_DESKTOP_FILE = `/usr/share/applications/${bundle}.desktop`;
  else delete env.GIO_LAUNCHED_DESKTOP_FILE;
  if (claims) env.PULSE_PROP = `application.id=${claims}`;
  const child = spawn(program, [source, String(streams), ...(corked ? ['corked'] : [])], {
    env, stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  const next = lineReader(child);
  assert.equal(await next(), 'ready');
  return { child, next, stop: () => new Promise((resolve) => { child.on('close', resolve); child.stdin.end(); }) };
}

const apps = (...entries) => JSON.stringify({ apps: entries.map(([bundle, pid]) => ({ bundle, pid })) });
// Longer than one poll: a line that was going to come has come.
const quietPoll = () => new Promise((resolve) => setTimeout(resolve, 3000));

test('recordings from a microphone are listed once per process, changes only', async (t) => {
  const watch = startWatch(t);
  assert.equal(await watch.next(), apps());

  const tap = await record(t, 'speakers.monitor', 1);
  const paused = await record(t, 'mic', 1, { corked: true });
  const meet = await record(t, 'mic', 2);
  assert.equal(await watch.next(), apps(['org.example.Meet', meet.child.pid]));

  const second = await record(t, 'mic', 1);
  const [low, high] = [meet.child.pid, second.child.pid].sort((a, b) => a - b);
  assert.equal(await watch.next(), apps(['org.example.Meet', low], ['org.example.Meet', high]));

  // A program is who its process is, whatever id its streams claim.
  const plain = await record(t, 'mic', 1, { bundle: '', claims: 'org.example.Claimed' });
  assert.equal(await watch.next(), apps(['', plain.child.pid], ['org.example.Meet', low], ['org.example.Meet', high]));
  await plain.stop();
  await second.stop();
  assert.equal(await watch.next(), apps(['org.example.Meet', meet.child.pid]));

  meet.child.stdin.write('cork\n');
  assert.equal(await meet.next(), 'corked');
  assert.equal(await watch.next(), apps());
  await Promise.all([tap.stop(), paused.stop(), meet.stop()]);
  const late = watch.next(3500).then((line) => line, () => null);
  await quietPoll();
  assert.equal(await late, null, 'nothing printed while nothing changes');
  assert.equal(watch.stderr(), '');
});

test('hostile files naming a program do not stop the watch: a FIFO among the desktop files, a FIFO, huge or entity-laden Info.plist', async (t) => {
  const dir = tempDir(t);
  const dataHome = join(dir, 'data');
  mkdirSync(join(dataHome, 'applications'), { recursive: true });
  mustRun('mkfifo', [join(dataHome, 'applications', 'fifo.desktop')]);  // nobody ever writes to it
  const watch = startWatch(t, { ...process.env, XDG_DATA_HOME: dataHome });
  assert.equal(await watch.next(), apps());

  // A program launched from no desktop file is looked for among the installed ones.
  const plain = await record(t, 'mic', 1, { bundle: '' });
  assert.equal(await watch.next(), apps(['', plain.child.pid]));
  await plain.stop();
  assert.equal(await watch.next(), apps());

  const bundled = join(dir, 'Hostile.app', 'Contents', 'MacOS', 'recorder');
  const plist = join(dir, 'Hostile.app', 'Contents', 'Info.plist');
  mkdirSync(join(bundled, '..'), { recursive: true });
  copyFileSync(fixture, bundled);
  mustRun('chmod', ['755', bundled]);
  const plists = [
    ['FIFO', () => mustRun('mkfifo', [plist])],
    ['3 GiB', () => { writeFileSync(plist, ''); truncateSync(plist, 3 * 2 ** 30); }],
    ['an entity used 5,000 times', () => writeFileSync(plist, entityLadenPlist())],
  ];
  for (const [what, make] of plists) {
    rmSync(plist, { force: true });
    make();
    const hostile = await record(t, 'mic', 1, { bundle: '', program: bundled });
    assert.equal(await watch.next(), apps(['', hostile.child.pid]), what);
    await hostile.stop();
    assert.equal(await watch.next(), apps(), what);
  }
});

test('a starter that has gone ends the watch with status 0', async (t) => {
  const watch = startWatch(t);
  assert.equal(await watch.next(), apps());
  watch.child.stdout.destroy();
  const ended = new Promise((resolve) => watch.child.on('exit', (status, signal) => resolve({ status, signal })));
  const meet = await record(t, 'mic', 1);
  assert.deepEqual(await ended, { status: 0, signal: null });
  await meet.stop();
});

// Starts the watch from a shell that ends once the watch has opened its
// first socket (so it has taken note of its parent, which it does first
// thing), and checks that the watch ends soon after it. `prefix` goes before
// the watch's path.
async function assertEndsAfterItsStarter(t, prefix = '') {
  const socketOpen = 'ls -l /proc/$pid/fd 2>/dev/null | grep -q socket:';
  const r = await run('sh', ['-c', `${prefix} "${micwatch}" >/dev/null 2>&1 & pid=$!; echo $pid; ` +
    `for i in $(seq 400); do ${socketOpen} && break; sleep 0.05; done`]);
  const pid = Number(r.stdout.trim());
  // Ended: gone, or a zombie that its new parent has not collected yet.
  const running = () => {
    try { return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0] !== 'Z'; } catch { return false; }
  };
  t.after(() => { if (running()) process.kill(pid, 'SIGKILL'); });
  await waitFor('the watch gone after its parent ended', () => !running(), 8000, 200);
}

test('the watch ends soon after its parent process does', async (t) => {
  await assertEndsAfterItsStarter(t);
});

test('a starter that ends while the watch is still starting ends it too', async (t) => {
  // strace, as a detached tracer so that the watch keeps its parent, holds
  // the watch's first connection (to the sound server) back for 2 s; the
  // starter ends meanwhile, once the socket of that connection is open.
  await assertEndsAfterItsStarter(t,
    'strace -D -qq -o /dev/null -e trace=connect -e inject=connect:delay_enter=2000000:when=1');
});

test('started while no sound server runs, it lists nobody, starts none, and watches one that starts later', async (t) => {
  // No server at the default address of a fresh runtime folder.
  const runtime = tempDir(t, 'pelorin-no-pulse-');
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: join(runtime, 'pulse') };
  delete env.PULSE_SERVER;
  const alone = startWatch(t, env);
  assert.equal(await alone.next(), apps());
  // Its attempts to connect, over more than one poll, start no server.
  await quietPoll();
  assert.deepEqual(readdirSync(runtime).filter((f) => f !== 'pulse' || readdirSync(join(runtime, f)).length), [],
    'no sound server was started');
  assert.equal(alone.stderr(), '');

  // The stage's server, stopped before the watch starts and started after it.
  stopPulse();
  let watch;
  try {
    watch = startWatch(t);
    assert.equal(await watch.next(), apps());
  } finally {
    startPulse();
    mustRun('pactl', ['load-module', 'module-null-source', 'source_name=mic']);
  }
  const meet = await record(t, 'mic', 1);
  assert.equal(await watch.next(), apps(['org.example.Meet', meet.child.pid]));
  assert.equal(watch.stderr(), '');
});

test('a sound server that refuses the watch: it cannot tell who records, so it says nothing', async (t) => {
  const refusing = await startRefusingPulse();
  t.after(refusing.stop);
  const watch = startWatch(t, refusing.env);
  const line = watch.next(4500).then((l) => l, () => null);
  assert.equal(await line, null, 'a line although the server refused the watch');
  assert.equal(watch.child.exitCode, null, 'it ended');
  assert.equal(watch.stderr(), '');
});

test('a sound server that goes away: nobody records meanwhile, recordings are seen once it is back', async (t) => {
  const watch = startWatch(t);
  assert.equal(await watch.next(), apps());
  const meet = await record(t, 'mic', 1);
  assert.equal(await watch.next(), apps(['org.example.Meet', meet.child.pid]));

  stopPulse();
  // The recording ended with the server, and nothing records without one.
  assert.equal(await watch.next(4500), apps());

  startPulse();
  mustRun('pactl', ['load-module', 'module-null-source', 'source_name=mic']);
  // The old recording ended with the old server; a new one is seen.
  const again = await record(t, 'mic', 1);
  let line = await watch.next();
  if (line === apps()) line = await watch.next();
  assert.equal(line, apps(['org.example.Meet', again.child.pid]));
  assert.equal(watch.stderr(), '');
});
