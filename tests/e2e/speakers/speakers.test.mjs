// End-to-end tests of the speaker watcher app.pelorin.speakers against the
// meeting-shaped GTK window (meeting_window.cpp) on the session's AT-SPI bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installDesktopFile } from '../lib/desktop_file.mjs';
import { collectJsonLines } from '../lib/json_lines.mjs';
import { sessionBusWithLauncher, startHostileApp } from '../lib/hostile_app.mjs';
import { startUnixFlood } from '../lib/unix_flood.mjs';
import { waitFor } from '../lib/wait.mjs';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');
const watcher = path.join(release, 'helpers', 'speakers', 'app.pelorin.speakers');
const fixture = path.join(release, 'helpers', 'speakers', 'pelorin-meeting-fixture');

const rules = {
  apps: [{
    name: 'Meeting',
    bundles: ['^org\\.example\\.meeting$'],
    window: 'meeting',
    webContent: true,
    speaking: [{ re: '^(.+) is speaking$', view: 'speaker' }],
    roster: [{ re: '^In call: (.+)$' }],
    share: ['is presenting'],
  }],
};

// How long the watcher and the meeting window may take to answer.
const WAIT_MS = 15000;

function folder(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-speakers-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'rules.json'), JSON.stringify(rules));
  return dir;
}

// The meeting window, identified as org.example.meeting by the desktop file
// it was launched from (`launched` false: launched from none).
async function startMeeting(t, launched = true) {
  const env = { ...process.env, GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.meeting.desktop' };
  if (!launched) delete env.GIO_LAUNCHED_DESKTOP_FILE;
  const child = spawn(fixture, [], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = collectJsonLines(child.stdout);
  t.after(() => child.kill('SIGKILL'));
  await waitFor('the meeting window', () => lines.some((l) => l.ready), WAIT_MS);
  const send = async (command) => {
    child.stdin.write(`${command}\n`);
    await waitFor(command, () => lines.some((l) => l.done === command), WAIT_MS);
  };
  return { send };
}

// The application that lies on the accessibility bus, identified as org.example.hostile.
function startHostile(t, args) {
  return startHostileApp(t, args, { GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.hostile.desktop' });
}

const hostileRules = {
  maxNodes: 50,
  apps: [{ name: 'Hostile', bundles: ['^org\\.example\\.hostile$'], speaking: [{ re: '^(.+) is speaking$' }] }],
};

// Starts the watcher with its address space capped, so that a runaway
// allocation fails at once instead of taking the machine's memory; `env` is
// laid over the environment.
function startCapped(args, env = {}, stdio = ['ignore', 'pipe', 'pipe']) {
  return spawn('sh', ['-c', 'ulimit -v 2097152 && exec "$0" "$@"', watcher, ...args],
    { stdio, env: { ...process.env, ...env } });
}

// Runs the watcher capped; resolves to its exit code and standard output.
// With `t`, a run still going when the test ends is killed.
function run(args, env = {}, t = null) {
  return new Promise((resolve, reject) => {
    const child = startCapped(args, env);
    t?.after(() => child.kill('SIGKILL'));
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, out }));
  });
}

function screenReaderSwitch() {
  const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.a11y.Status', 'ScreenReaderEnabled'], { encoding: 'utf8' });
  return out.includes('true');
}

function events(dir) {
  const file = path.join(dir, 'active-speaker.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

test('probe and shape report the meeting window', async (t) => {
  const dir = folder(t);
  const meeting = await startMeeting(t);
  await meeting.send('speak Bob Stone');
  await meeting.send('share on');
  const probe = await run(['--probe', '--rules', path.join(dir, 'rules.json')]);
  assert.equal(probe.code, 0);
  const report = JSON.parse(probe.out);
  assert.equal(report.trusted, true);
  assert.equal(report.apps.length, 1);
  const app = report.apps[0];
  assert.equal(app.app, 'Meeting');
  assert.equal(app.bundle, 'org.example.meeting');
  assert.equal(app.windows, 1);
  assert.deepEqual(app.speaking, ['Bob Stone']);
  assert.deepEqual(app.views, ['speaker']);
  assert.deepEqual(app.roster, ['Alice Example', 'Bob Stone', 'Carol Jones', 'Dan Wu']);
  assert.equal(app.share, true);
  assert.ok(app.roles.some((r) => r.role === 'AXStaticText'));
  assert.equal(screenReaderSwitch(), false, 'the probe puts the web-content switch back');

  const out = path.join(dir, 'shape.json');
  const shape = await run(['--shape', '--rules', path.join(dir, 'rules.json'), '--out', out]);
  assert.equal(shape.code, 0);
  const outline = JSON.parse(fs.readFileSync(out, 'utf8'));
  assert.deepEqual(Object.keys(outline).sort(), ['shape', 'trusted']);
  assert.equal(outline.shape[0].role, 'AXWindow');
  assert.equal(outline.shape[0].d, 0);
  assert.ok(outline.shape.some((n) => n.s && n.s[0] === 'xx xxxx <name>'), 'roster rows become "In call: <name>"');
  assert.ok(!JSON.stringify(outline).includes('Bob'), 'no participant name is left in the shape');
});

// The probe dials the session bus, the accessibility bus and the meeting's
// own socket: another user who fills every listener it can see, and takes
// over each name it saw go, has none of them fail or hang.
test('the probe finds the meeting while another user floods', { timeout: 120000 }, async (t) => {
  const dir = folder(t);
  const meeting = await startMeeting(t);
  await meeting.send('speak Bob Stone');
  await startUnixFlood(t);
  for (let i = 0; i < 6; i += 1) {
    const probe = await run(['--probe', '--rules', path.join(dir, 'rules.json')], {}, t);
    assert.equal(probe.code, 0);
    const report = JSON.parse(probe.out);
    assert.deepEqual([report.trusted, report.apps.map((a) => [a.windows, a.speaking])], [true, [[1, ['Bob Stone']]]],
      `run ${i}`);
  }
});

test('a program launched from no desktop file is known by the installed desktop file that runs it', async (t) => {
  const dir = folder(t);
  const { dataHome } = installDesktopFile('org.example.meeting', 'Example Meeting', fixture);
  const saved = process.env.XDG_DATA_HOME;
  process.env.XDG_DATA_HOME = dataHome;
  t.after(() => {
    if (saved === undefined) delete process.env.XDG_DATA_HOME; else process.env.XDG_DATA_HOME = saved;
  });
  const meeting = await startMeeting(t, false);
  await meeting.send('speak Bob Stone');
  const probe = await run(['--probe', '--rules', path.join(dir, 'rules.json')]);
  assert.equal(probe.code, 0);
  const report = JSON.parse(probe.out);
  assert.deepEqual(report.apps.map((a) => [a.bundle, a.speaking]), [['org.example.meeting', ['Bob Stone']]]);
});

// Dialling a bus writes no file: with /tmp read-only (in a mount namespace of
// the probe's own) the watcher is trusted and reads the meeting.
test('the probe reads the meeting with /tmp read-only', async (t) => {
  const dir = folder(t);
  const meeting = await startMeeting(t);
  await meeting.send('speak Bob Stone');
  const out = execFileSync('unshare', ['-m', 'sh', '-c',
    'mount -o bind,ro /tmp /tmp && ! touch /tmp/.pelorin-read-only 2>/dev/null && exec "$0" "$@"',
    watcher, '--probe', '--rules', path.join(dir, 'rules.json')], { encoding: 'utf8' });
  const report = JSON.parse(out);
  assert.equal(report.trusted, true);
  assert.deepEqual(report.apps.map((a) => [a.bundle, a.speaking]), [['org.example.meeting', ['Bob Stone']]]);
});

for (const ending of ['stop file', 'SIGTERM']) {
  test(`watch reports speaker changes and ends on a ${ending}`, async (t) => {
    const dir = folder(t);
    const meeting = await startMeeting(t);
    await meeting.send('speak Alice Example');
    const child = spawn(watcher, ['--rules', path.join(dir, 'rules.json'), '--watch', dir], { stdio: 'ignore' });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    t.after(() => child.kill('SIGKILL'));

    const first = await waitFor('the first event', () => events(dir)[0], WAIT_MS);
    assert.equal(first.app, 'Meeting');
    assert.deepEqual(first.names, ['Alice Example']);
    assert.equal(first.view, 'speaker');
    assert.deepEqual(first.roster, ['Alice Example', 'Bob Stone', 'Carol Jones', 'Dan Wu']);
    assert.equal(fs.statSync(path.join(dir, 'active-speaker.jsonl')).mode & 0o777, 0o600);
    assert.equal(screenReaderSwitch(), true, 'web content was asked for');

    await meeting.send('speak Carol Jones');
    const moved = await waitFor('the speaker change', () => events(dir).find((e) => e.names[0] === 'Carol Jones'), WAIT_MS);
    assert.equal(moved.share, false);
    await meeting.send('share on');
    await waitFor('the share event', () => events(dir).find((e) => e.share), WAIT_MS);

    const status = JSON.parse(fs.readFileSync(path.join(dir, 'speakerwatch.json'), 'utf8'));
    assert.equal(status.pid, child.pid);
    assert.equal(status.trusted, true);
    assert.equal(status.app, 'Meeting');
    assert.equal(status.limitHit, false);
    assert.ok(status.nodes > 20);

    if (ending === 'stop file') fs.writeFileSync(path.join(dir, 'stop'), '');
    else child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
    assert.equal(screenReaderSwitch(), false, 'the web-content switch is put back');
  });
}

test('an application\'s own bus address is dialled only when it is a Unix socket', async (t) => {
  const dir = folder(t);
  const rules = path.join(dir, 'hostile.json');
  fs.writeFileSync(rules, JSON.stringify(hostileRules));
  const marker = path.join(dir, 'marker');
  // Each address makes a D-Bus client run touch: alone, and after a socket that does not answer.
  for (const address of [`unixexec:path=/usr/bin/touch,argv1=${marker}`,
    `unix:path=${dir}/no-socket;unixexec:path=/usr/bin/touch,argv1=${marker}`]) {
    await t.test(address, async (t) => {
      await startHostile(t, ['--address', address]);
      const probe = await run(['--probe', '--rules', rules]);
      assert.equal(probe.code, 0);
      assert.equal(fs.existsSync(marker), false, 'the program named in the address did not run');
      const [app] = JSON.parse(probe.out).apps;
      assert.equal(app.windows, 1, 'the application is read over the accessibility bus instead');
      assert.deepEqual(app.speaking, ['Mallory Hostile']);
    });
  }
});

test('an element claiming 2,147,483,647 children is read within the walk\'s budget', async (t) => {
  const dir = folder(t);
  const rules = path.join(dir, 'hostile.json');
  fs.writeFileSync(rules, JSON.stringify(hostileRules));
  await startHostile(t, ['--children', '2147483647']);
  const probe = await run(['--probe', '--rules', rules]);
  assert.equal(probe.code, 0);
  const [app] = JSON.parse(probe.out).apps;
  assert.equal(app.windows, 1);
  assert.equal(app.nodes, 2 * hostileRules.maxNodes);
  assert.equal(app.limitHit, true);
  assert.deepEqual(app.speaking, ['Mallory Hostile']);
});

test('a tree without end, every element claiming 2,147,483,647 children, is read within the budgets', async (t) => {
  const dir = folder(t);
  const rules = path.join(dir, 'hostile.json');
  fs.writeFileSync(rules, JSON.stringify(hostileRules));
  await startHostile(t, ['--children', '2147483647', '--endless']);
  const probe = await run(['--probe', '--rules', rules]);
  assert.equal(probe.code, 0);
  const [app] = JSON.parse(probe.out).apps;
  assert.equal(app.nodes, 2 * hostileRules.maxNodes);
  assert.equal(app.limitHit, true);
  assert.deepEqual(app.speaking, ['Mallory Hostile']);

  const out = path.join(dir, 'shape.json');
  assert.equal((await run(['--shape', '--rules', rules, '--out', out])).code, 0);
  assert.equal(JSON.parse(fs.readFileSync(out, 'utf8')).shape.length, 4000);

  const child = startCapped(['--rules', rules, '--watch', dir], {}, 'ignore');
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => child.kill('SIGKILL'));
  // Reading the endless tree up to the budgets takes many seconds on two busy cores.
  const status = await waitFor('the first full scan\'s status', () => {
    const file = path.join(dir, 'speakerwatch.json');
    const read = fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8'));
    return read && 'nodes' in read && read;
  }, 4 * WAIT_MS);
  assert.deepEqual([status.nodes, status.limitHit], [hostileRules.maxNodes, true]);
  assert.deepEqual((await waitFor('the first event', () => events(dir)[0], 4 * WAIT_MS)).names, ['Mallory Hostile']);
  fs.writeFileSync(path.join(dir, 'stop'), '');
  assert.deepEqual(await exited, { code: 0, signal: null });
});

// A connect to a socket whose listen queue is full waits without end; the
// dial gives up within the call time-out and the address counts as absent.
for (const owner of ['an application', 'the accessibility bus launcher']) {
  test(`${owner} naming a socket that never takes the connection: the probe returns and the watch stops`,
    { timeout: 60000 }, async (t) => {
      const dir = folder(t);
      const rules = path.join(dir, 'hostile.json');
      fs.writeFileSync(rules, JSON.stringify(hostileRules));
      const stuck = path.join(dir, 'stuck');
      const address = `unix:path=${stuck}`;
      const application = owner === 'an application';
      const env = {};
      if (application) await startHostile(t, ['--stuck', stuck, '--address', address]);
      else env.DBUS_SESSION_BUS_ADDRESS = (await sessionBusWithLauncher(t, address, {}, ['--stuck', stuck])).address;

      const probe = await run(['--probe', '--rules', rules], env, t);
      assert.equal(probe.code, 0);
      const report = JSON.parse(probe.out);
      if (application) {
        assert.deepEqual(report.apps.map((a) => [a.windows, a.speaking]), [[1, ['Mallory Hostile']]],
          'the application is read over the accessibility bus instead');
      } else {
        assert.deepEqual(report, { trusted: true, apps: [] });
      }

      const child = startCapped(['--rules', rules, '--watch', dir], env, 'ignore');
      const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
      t.after(() => child.kill('SIGKILL'));
      await waitFor('the first full scan\'s status', () => {
        const file = path.join(dir, 'speakerwatch.json');
        return fs.existsSync(file) && 'nodes' in JSON.parse(fs.readFileSync(file, 'utf8'));
      }, WAIT_MS);
      if (application) {
        assert.deepEqual((await waitFor('the first event', () => events(dir)[0], WAIT_MS)).names, ['Mallory Hostile']);
      }
      fs.writeFileSync(path.join(dir, 'stop'), '');
      assert.deepEqual(await exited, { code: 0, signal: null });
    });
}

test('an accessibility bus address that would run a program is not dialled', async (t) => {
  const dir = folder(t);
  const marker = path.join(dir, 'marker');
  const { address } = await sessionBusWithLauncher(t, `unixexec:path=/usr/bin/touch,argv1=${marker}`);
  const probe = await run(['--probe', '--rules', path.join(dir, 'rules.json')], { DBUS_SESSION_BUS_ADDRESS: address });
  assert.equal(probe.code, 0);
  assert.deepEqual(JSON.parse(probe.out), { trusted: true, apps: [] });
  assert.equal(fs.existsSync(marker), false, 'the program named in the address did not run');
});
