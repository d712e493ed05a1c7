// Notifications of the desktop shell end to end: the Loomhall stand-in's list
// of notes, the shell (or the notification driver), and a notification
// service written for these tests on the stage's private session bus. The
// service records each call and emits the signals a user's clicks, button
// presses and dismissals would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';
import {
  getJson, makeHome, postJson, run, serverPort, shellEnv, start, startShell, standIn, waitFor,
} from '../desktop-core/lib.mjs';

const release = process.env.PELORIN_RELEASE;
const bundleShell = path.join(release, 'dev-bundle', 'Pelorin.app', 'Contents', 'MacOS', 'app.pelorin.desktop');
const looseShell = path.join(release, 'desktop', 'app.pelorin.desktop');
const service = path.join(release, 'desktop', 'pelorin-test-notification-server');
const driver = path.join(release, 'desktop', 'pelorin-notify-driver');
const privateBus = path.join(process.env.PELORIN_ROOT, 'tests', 'lib', 'private-session-bus.sh');
const exec = promisify(execFile);
const TICKET_HEX = /^[0-9a-f]{64}$/;

// The test notification service; `calls` fills as the shell calls it.
async function startService(t, args = []) {
  const child = spawn(service, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const calls = [];
  let ready = false;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    if (value.ready) ready = true; else if (value.call) calls.push(value);
  });
  t.after(() => child.kill('SIGKILL'));
  await waitFor('the notification service', () => ready);
  const notifies = () => calls.filter((c) => c.call === 'Notify');
  return {
    child,
    calls,
    notifies,
    closes: () => calls.filter((c) => c.call === 'CloseNotification'),
    // The latest notification shown for a summary.
    shown: async (summary, count = 1) => waitFor(`${count} Notify for "${summary}"`, () => {
      const matching = notifies().filter((c) => c.summary === summary);
      return matching.length >= count && matching[count - 1];
    }),
    send: (line) => child.stdin.write(`${line}\n`),
  };
}

// The shell on the stand-in, hidden; the shell and then its server are ended with the test.
async function startHiddenShell(t, home) {
  const app = startShell(t, bundleShell, home, ['--hidden'], shellEnv(home));
  await waitFor('the stand-in', () => getJson(serverPort(home), '/__devserver/info'), 20000);
  return app;
}

const setNotes = (home, list) => postJson(serverPort(home), '/__devserver/notify', list);
const notifyLog = (home) => getJson(serverPort(home), '/__devserver/notify');
const waitPolls = async (home, more) => {
  const seen = (await notifyLog(home)).polls.length;
  await waitFor(`${more} more polls`, async () => (await notifyLog(home)).polls.length >= seen + more, 10000);
};

async function mainVisible() {
  try {
    const { stdout } = await exec('xdotool', ['search', '--onlyvisible', '--name', '^Pelorin$']);
    return stdout.trim() !== '';
  } catch { return false; }
}

test('the listed notes are shown with their buttons, replaced when they change and closed when they leave', async (t) => {
  const svc = await startService(t);
  const home = makeHome(t);
  await startHiddenShell(t, home);
  await setNotes(home, { notes: [
    { id: 'n1', at: 1, title: 'Build done', subtitle: 'pelorin', body: 'All green', sound: true,
      actions: [{ id: 'reply', label: 'Reply' }, { id: 'tap-ok', label: 'OK' }, { id: 'nolabel' }] },
    { id: 'n2', title: 'Markup', body: '<b> & co' },
  ] });
  const n1 = await svc.shown('Build done');
  const n2 = await svc.shown('Markup');
  assert.equal(n1.app, 'Pelorin');
  assert.equal(n1.body, 'pelorin\nAll green');
  assert.deepEqual(n1.actions, ['action:reply', 'Reply', 'action:tap-ok', 'OK', 'default', 'Open']);
  assert.equal(n1.hints['sound-name'], 'message-new-instant');
  assert.equal(n1.replaces, 0);
  assert.equal(n2.body, '&lt;b&gt; &amp; co', 'the service reads markup, so the body is escaped');
  assert.equal(n2.hints['sound-name'], undefined);
  assert.deepEqual(n2.actions, ['default', 'Open']);

  // The words say what this session offers: a service that answers, and no sound server.
  await waitPolls(home, 2);
  assert.deepEqual((await notifyLog(home)).polls.at(-1).query, { status: 'granted', style: 'banner', mic: 'unknown' });
  assert.equal(svc.notifies().length, 2, 'an unchanged list is not shown again');

  // A changed "at" replaces the notification; a changed title alone does not.
  await setNotes(home, { notes: [{ id: 'n1', at: 2, title: 'Build failed' }, { id: 'n2', title: 'Markup (new title)' }] });
  const replaced = await svc.shown('Build failed');
  assert.equal(replaced.replaces, n1.id);
  assert.equal(replaced.id, n1.id);
  await waitPolls(home, 2);
  assert.equal(svc.notifies().length, 3);

  // n2 leaves: closed once; it comes back: shown anew.
  await setNotes(home, { notes: [{ id: 'n1', at: 2 }] });
  await waitFor('n2 closed', () => svc.closes().some((c) => c.id === n2.id));
  await waitPolls(home, 2);
  assert.deepEqual(svc.closes().map((c) => c.id), [n2.id]);
  await setNotes(home, { notes: [{ id: 'n1', at: 2 }, { id: 'n2', title: 'Back' }] });
  const back = await svc.shown('Back');
  assert.equal(back.replaces, 0);
  assert.notEqual(back.id, n2.id);
});

test('clicks, button presses and dismissals reach the server once each; our own closes and expiries do not', async (t) => {
  const svc = await startService(t);
  const home = makeHome(t);
  await startHiddenShell(t, home);
  const notes = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id, title: `note ${id}`, actions: [{ id: 'reply', label: 'Reply' }] }));
  await setNotes(home, { notes });
  const shown = {};
  for (const n of notes) shown[n.id] = (await svc.shown(n.title)).id;
  assert.equal(await mainVisible(), false, 'a hidden start shows no window');

  svc.send(`invoke ${shown.a} action:reply`);  // the service closes it (reason 2) right after
  svc.send(`invoke ${shown.b} default`);
  svc.send(`close ${shown.c} 2`);
  svc.send(`close ${shown.d} 1`);
  // A button the note never offered is no answer, and leaves the note's own buttons answerable.
  svc.send(`action ${shown.f} action:tap-never-offered`);
  svc.send(`invoke ${shown.f} action:reply`);
  await setNotes(home, { notes: notes.filter((n) => n.id !== 'e') });
  await waitFor('e closed by the shell', () => svc.closes().some((c) => c.id === shown.e));

  await waitFor('window main shown by "open"', mainVisible, 10000);
  await waitFor('four answers', async () => (await notifyLog(home)).acts.length >= 4);
  await waitPolls(home, 2);
  const log = await notifyLog(home);
  const answers = log.acts.map((a) => `${a.id}:${a.action}`).sort();
  assert.deepEqual(answers, ['a:reply', 'b:open', 'c:dismiss', 'f:reply']);
  assert.deepEqual(log.refused, []);
  assert.equal(log.confirms.length, 4, 'one confirm per answer');
});

test('a service without buttons gets notes without actions, and the shell says so once', async (t) => {
  const svc = await startService(t, ['--no-actions']);
  const home = makeHome(t);
  const app = await startHiddenShell(t, home);
  await setNotes(home, { notes: [{ id: 'x', title: 'Plain', actions: [{ id: 'go', label: 'Go' }] }, { id: 'y', title: 'Also' }] });
  assert.deepEqual((await svc.shown('Plain')).actions, []);
  await svc.shown('Also');
  const lines = app.out.stderr.split('\n').filter((l) => l.includes('shows no buttons'));
  assert.equal(lines.length, 1, app.out.stderr);
});

test('--notify-test posts its note on the bus and prints the answer', async (t) => {
  const svc = await startService(t);
  const home = makeHome(t);
  const selfTest = start(t, bundleShell, ['--notify-test', '--hidden'], { env: shellEnv(home) });
  const note = await svc.shown('Draft the board pack');
  assert.equal(note.body, 'Finished: waiting for you');
  assert.deepEqual(note.actions, ['action:open', 'Show', 'default', 'Open']);
  assert.equal(note.hints['sound-name'], 'message-new-instant');
  await waitFor('the posted line', () => selfTest.out.stdout.includes('posted'));
  svc.send(`invoke ${note.id} action:open`);
  const { code } = await selfTest.exited;
  assert.equal(code, 0);
  assert.equal(selfTest.out.stdout, 'notify-test: permission granted\n' +
    'notify-test: posted; waiting up to 2 minutes for a button\n' + 'notify-test: test:done \u2192 open\n');
  assert.equal(fs.existsSync(path.join(home, '.loomhall', 'port')), false, 'no server was started');

  const loose = await run(looseShell, ['--notify-test'], { env: shellEnv(home) });
  assert.equal(loose.code, 0);
  assert.equal(loose.stderr, 'notify-test: run it from the built Pelorin.app (macOS needs an app bundle)\n');
  assert.equal(loose.stdout, '');
});

// The stand-in on its own, with a window attached under `windowTicket`; its port.
async function standInWithWindow(t, home, windowTicket) {
  start(t, standIn, ['--no-open'], { home });
  const port = await waitFor('the stand-in', () => fs.existsSync(path.join(home, '.loomhall', 'port')) && serverPort(home));
  await waitFor('the stand-in answering', () => getJson(port, '/__devserver/info'));
  const attach = new AbortController();
  fetch(`http://127.0.0.1:${port}/api/window/attach`, { method: 'POST', body: JSON.stringify({ token: windowTicket }),
    signal: attach.signal }).catch(() => {});
  t.after(() => attach.abort());
  await waitFor('the attach', async () => (await getJson(port, '/__devserver/attach')).length === 1);
  return port;
}

test('an answer is confirmed with the hash of the act request, then acted with the one-time ticket', async (t) => {
  const home = makeHome(t);
  const windowTicket = 'ab'.repeat(32);
  const port = await standInWithWindow(t, home, windowTicket);
  const answer = async (id, action, ticket = windowTicket) =>
    (await run(driver, ['answer', id, action, ticket], { home })).stdout.trim();
  const apiRequests = async () => (await getJson(port, '/__devserver/requests')).filter((r) => r.path !== '/api/window/attach');

  assert.equal(await answer('n1', 'open'), 'acted');
  let [confirm, act] = await apiRequests();
  assert.equal(confirm.path, '/api/confirm');
  // sha256sum of "POST /api/notify/act", a line feed and the 27-byte body.
  assert.equal(confirm.body, '{"hash":"087ec80f082c3baede2b7b7fb8be12ac466122951184a33950b53a5b62aae2f9"}');
  assert.equal(act.path, '/api/notify/act');
  assert.equal(act.body, '{"action":"open","id":"n1"}');
  assert.equal(Buffer.byteLength(act.body), 27);
  const header = (r, name) => r.rawHeaders[r.rawHeaders.findIndex((h) => h.toLowerCase() === name) + 1];
  assert.equal(header(confirm, 'x-pelorin-window'), windowTicket);
  assert.match(header(act, 'x-pelorin-ticket'), /^[0-9a-f]{32}$/);
  let log = await getJson(port, '/__devserver/notify');
  assert.deepEqual(log.acts.map((a) => a.body), ['{"action":"open","id":"n1"}']);

  // Quotes and non-ASCII text are escaped once; the stand-in checks the hash over what arrived.
  assert.equal(await answer('q"\u00e9', 'tap-go'), 'acted');
  log = await getJson(port, '/__devserver/notify');
  assert.equal(log.acts.at(-1).body, '{"action":"tap-go","id":"q\\"\u00e9"}');
  assert.deepEqual(log.refused, []);

  // Refusals: no act request follows.
  const before = (await apiRequests()).length;
  assert.equal(await answer('n1', 'open', 'cd'.repeat(32)), 'confirm-failed', 'an unknown window is refused');
  const scripted = [
    [{ status: 403, body: { error: 'no' } }, 'confirm-failed'],
    [{ status: 200, body: { ok: true } }, 'no-ticket'],
    [{ status: 200, body: { ticket: 42 } }, 'no-ticket'],
    [{ status: 200, body: 'not json' }, 'no-ticket'],
    [{ status: 200, body: { ticket: 'T\r\nx-evil: 1' } }, 'ticket-refused'],
    [{ status: 200, body: { ticket: 'T\u0000' } }, 'ticket-refused'],
  ];
  for (const [reply, outcome] of scripted) {
    await postJson(port, '/__devserver/reply', { method: 'POST', path: '/api/confirm', ...reply });
    assert.equal(await answer('n1', 'open'), outcome, JSON.stringify(reply));
  }
  const after = await apiRequests();
  assert.equal(after.length, before + 1 + scripted.length);
  assert.ok(after.slice(before).every((r) => r.path === '/api/confirm'), 'no act request after a refusal');
});

test('the microphone word follows the sound server: granted while it is reachable, unknown without it', async (t) => {
  await startService(t);
  const home = makeHome(t);
  const env = shellEnv(home);
  const socket = path.join(env.XDG_RUNTIME_DIR, 'pulse', 'native');
  const startSound = async () => {
    const sound = start(t, 'pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '--disable-shm=true',
      '--load=module-native-protocol-unix', '--load=module-null-sink'], { env });
    await waitFor('the sound server', () => fs.existsSync(socket));
    return sound;
  };
  const sound = await startSound();
  await startHiddenShell(t, home);
  const lastMic = async () => (await notifyLog(home))?.polls.at(-1)?.query.mic;
  await waitFor('mic granted', async () => (await lastMic()) === 'granted');
  process.kill(-sound.child.pid, 'SIGKILL');
  await waitFor('mic unknown once the sound server is gone', async () => (await lastMic()) === 'unknown');
  // A sound server that comes (back) later is found: an unreachable one is asked again every 10 s.
  fs.rmSync(socket, { force: true });
  await startSound();
  await waitFor('mic granted again', async () => (await lastMic()) === 'granted', 20000);
});

test('the status word follows the notification service: granted while it holds its name, denied once it has gone, granted when it is back', async (t) => {
  const first = await startService(t);
  const home = makeHome(t);
  await startHiddenShell(t, home);
  const lastQuery = async () => (await notifyLog(home))?.polls.at(-1)?.query;
  const expect = async (status, style) =>
    waitFor(`status ${status}`, async () => {
      const query = await lastQuery();
      return query?.status === status && query?.style === style;
    }, 10000);
  await expect('granted', 'banner');
  first.child.kill('SIGKILL');
  await expect('denied', 'none');
  // The polls that follow ask the bus to start a service: this suite's bus
  // starts none, whatever notification daemon the machine has installed.
  await waitPolls(home, 2);
  assert.equal((await lastQuery()).status, 'denied');
  await startService(t);
  await expect('granted', 'banner');
});

// A folder of bus services holding the tests' notification service, started by
// the bus on the first call to its name and taking `seconds` to take it, as a
// desktop's notification daemon may. Its input is a FIFO it holds open itself:
// the service ends when its input ends.
function slowStartingService(home, seconds) {
  const dir = path.join(home, 'bus-services');
  fs.mkdirSync(dir);
  const starter = path.join(dir, 'start-notifications');
  const input = path.join(dir, 'input');
  fs.writeFileSync(starter, `#!/bin/sh\nsleep ${seconds}\nmkfifo '${input}'\nexec '${service}' <>'${input}' >/dev/null\n`,
    { mode: 0o755 });
  fs.writeFileSync(path.join(dir, 'org.freedesktop.Notifications.service'),
    `[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=${starter}\n`);
  return dir;
}

// Each bus below is the test's own (its files in the test's home, which goes with it).
test('a service the bus is still starting is waited for: no word says denied before its start has answered', async (t) => {
  // The self-test, on a bus of its own, prints the permission its start answered with.
  const testHome = makeHome(t);
  const selfTest = start(t, privateBus, ['--service-dir', slowStartingService(testHome, 3), '--',
    bundleShell, '--notify-test', '--hidden'], { env: shellEnv(testHome, { TMPDIR: testHome }) });
  await waitFor('the posted line', () => selfTest.out.stdout.includes('posted'), 20000);
  assert.equal(selfTest.out.stdout.split('\n')[0], 'notify-test: permission granted');

  // The poller: the polls made while the service starts say unknown, the later ones granted.
  const home = makeHome(t);
  const windowTicket = 'ab'.repeat(32);
  const port = await standInWithWindow(t, home, windowTicket);
  start(t, privateBus, ['--service-dir', slowStartingService(home, 3), '--', driver, 'poll', windowTicket],
    { home, env: { TMPDIR: home } });
  const statuses = async () => (await getJson(port, '/__devserver/notify')).polls.map((p) => `${p.query.status}/${p.query.style}`);
  await waitFor('granted', async () => (await statuses()).includes('granted/banner'), 20000);
  const seen = await statuses();
  assert.equal(seen[0], 'unknown/unknown', seen.join(' '));
  assert.deepEqual([...new Set(seen)], ['unknown/unknown', 'granted/banner'], seen.join(' '));
});
