// Who an application is and what lies at a point, across the helpers: the
// fixture launched from its desktop file is the same application to the
// focus watcher, the remote-control helper and the speaker watcher; a window
// that sets no _NET_WM_PID is listed with its process; clicks pinned to the
// desktop and to a program without accessibility hold; hostile files that
// name programs stop nothing, and long names and identifiers are capped;
// desktop files are found through linked folders, and many links cost little.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { entityLadenPlist } from '../lib/info_plist.mjs';
import { collectJsonLines } from '../lib/json_lines.mjs';
import {
  exited, fixtureBundle, fixtureName, helper, helpersDir, makeHome, request, runHelper, sleep, startFixture, startHelper, waitFor,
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

// Runs `body` with `env` laid over the environment; a helper that has not
// ended within `limitMs` (20 s unless given; a blocked read would reach it)
// fails the test. With `dataLimit` (bytes), the helper runs with at most that
// much data memory.
async function requestWith(t, where, body, env, dataLimit, limitMs = 20000) {
  const req = path.join(where.recorder, 'with.json');
  const out = path.join(where.recorder, 'with.out.json');
  fs.writeFileSync(req, JSON.stringify(body));
  const args = ['run', '--in', req, '--out', out];
  const child = dataLimit
    ? spawn('prlimit', [`--data=${dataLimit}`, '--', helper, ...args], { env: { ...process.env, HOME: where.home, ...env }, stdio: 'ignore' })
    : startHelper(args, where.home, env);
  t.after(() => child.kill('SIGKILL'));
  assert.equal(await Promise.race([exited(child), sleep(limitMs).then(() => 'still running')]), 0, JSON.stringify(body));
  return JSON.parse(fs.readFileSync(out, 'utf8'));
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

test('hostile files that name programs do not stop "windows", and long names are capped', async (t) => {
  const where = makeHome(t);
  // The user's application folder holds a FIFO nobody writes to and a
  // desktop file with a long name for xmessage.
  const dataHome = path.join(where.home, 'data');
  fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
  execFileSync('mkfifo', [path.join(dataHome, 'applications', 'fifo.desktop')]);
  fs.writeFileSync(path.join(dataHome, 'applications', 'org.example.Long.desktop'),
    `[Desktop Entry]\nType=Application\nName=${'m'.repeat(500000)}\nExec=xmessage\n`);
  // A copy of xmessage in a bundle whose Info.plist is changed below.
  const bundled = path.join(where.home, 'Hostile.app', 'Contents', 'MacOS', 'hostile');
  const plist = path.join(where.home, 'Hostile.app', 'Contents', 'Info.plist');
  fs.mkdirSync(path.dirname(bundled), { recursive: true });
  fs.copyFileSync(execFileSync('which', ['xmessage'], { encoding: 'utf8' }).trim(), bundled);
  fs.chmodSync(bundled, 0o755);
  const plain = spawn('xmessage', ['-geometry', '+100+600', 'plain'], { stdio: 'ignore' });
  const hostile = spawn(bundled, ['-geometry', '+600+600', 'hostile'], { stdio: 'ignore' });
  t.after(() => { plain.kill('SIGKILL'); hostile.kill('SIGKILL'); });
  await listed(where, plain.pid);
  await listed(where, hostile.pid);

  const cases = [
    ['FIFO Info.plist', () => execFileSync('mkfifo', [plist]), '', 'Hostile'],
    ['3 GiB Info.plist', () => { fs.writeFileSync(plist, ''); fs.truncateSync(plist, 3 * 2 ** 30); }, '', 'Hostile'],
    ['long CFBundleName', () => fs.writeFileSync(plist, '<plist><dict><key>CFBundleIdentifier</key><string>org.example.Hostile</string>'
      + `<key>CFBundleName</key><string>${'n'.repeat(1 << 19)}</string></dict></plist>`), 'org.example.Hostile', 'n'.repeat(256)],
    // One character of 520,000 marks: a name is cut at 8 KiB too.
    ['CFBundleName of one long character', () => fs.writeFileSync(plist, '<plist><dict><key>CFBundleName</key>'
      + `<string>N${'\u0301'.repeat(520000)}</string></dict></plist>`), '', `N${'\u0301'.repeat(4095)}`],
    ['long CFBundleIdentifier', () => fs.writeFileSync(plist, '<plist><dict><key>CFBundleIdentifier</key>'
      + `<string>org.example.${'i'.repeat(1 << 19)}</string></dict></plist>`), `org.example.${'i'.repeat(243)}`, 'Hostile'],
    ['an entity used 5,000 times', () => fs.writeFileSync(plist, entityLadenPlist()), '', 'Hostile'],
  ];
  for (const [what, make, bundle, app] of cases) {
    fs.rmSync(plist, { force: true });
    make();
    const { windows } = await requestWith(t, where, { op: 'windows' }, { XDG_DATA_HOME: dataHome });
    const of = (pid) => windows.filter((w) => w.pid === pid).map((w) => ({ bundle: w.bundle, app: w.app }));
    assert.deepEqual(of(hostile.pid), [{ bundle, app }], what);
    assert.deepEqual(of(plain.pid), [{ bundle: 'org.example.Long', app: 'm'.repeat(256) }], what);
  }
});

test('linked desktop files: a linked folder names its program, loops end, many links to a huge file stay small', async (t) => {
  const where = makeHome(t);
  const dataHome = path.join(where.home, 'data');
  const apps = path.join(dataHome, 'applications');
  const elsewhere = path.join(where.home, 'elsewhere');
  const system = path.join(where.home, 'system');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(elsewhere);
  fs.mkdirSync(path.join(system, 'applications'), { recursive: true });
  const entry = (name, exec, extra = '') => `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\n${extra}`;
  // xmessage is listed only in a folder the user's application folder links
  // to, which links back to it.
  fs.writeFileSync(path.join(elsewhere, 'org.example.Linked.desktop'), entry('Linked', 'xmessage'));
  fs.symlinkSync(elsewhere, path.join(apps, 'shared'));
  fs.symlinkSync(apps, path.join(elsewhere, 'back'));
  // 1,000 links, each its own id, to one file with a 1 MB StartupWMClass.
  const huge = path.join(where.home, 'huge.desktop');
  fs.writeFileSync(huge, entry('Huge', 'true', `StartupWMClass=${'W'.repeat(1000000)}\n`));
  for (let i = 0; i < 1000; i++) fs.symlinkSync(huge, path.join(apps, `huge-${i}.desktop`));
  // The user's file of an id does not load (its TryExec is not installed):
  // the system's file of that id names the program launched from it.
  fs.writeFileSync(path.join(apps, 'org.example.Try.desktop'), entry('Not installed', 'true', 'TryExec=/nonexistent/try\n'));
  fs.writeFileSync(path.join(system, 'applications', 'org.example.Try.desktop'), entry('Installed', 'true'));

  const linked = spawn('xmessage', ['-geometry', '+100+300', 'linked'], { stdio: 'ignore' });
  const launched = spawn('xmessage', ['-geometry', '+600+300', 'launched'], {
    stdio: 'ignore', env: { ...process.env, GIO_LAUNCHED_DESKTOP_FILE: path.join(apps, 'org.example.Try.desktop') },
  });
  t.after(() => { linked.kill('SIGKILL'); launched.kill('SIGKILL'); });
  await listed(where, linked.pid);
  await listed(where, launched.pid);

  const env = { XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: `${system}:/usr/share` };
  const { windows } = await requestWith(t, where, { op: 'windows' }, env, 256 * 2 ** 20);
  const of = (pid) => windows.filter((w) => w.pid === pid).map((w) => ({ bundle: w.bundle, app: w.app }));
  assert.deepEqual(of(linked.pid), [{ bundle: 'shared-org.example.Linked', app: 'Linked' }]);
  assert.deepEqual(of(launched.pid), [{ bundle: 'org.example.Try', app: 'Installed' }]);
});

// Links in the user's application folder to the folder itself and to the
// root: every folder is read once, and nothing reads them further (GIO's own
// index of these folders once doubled at every level and never answered).
test('links to the application folder itself or to the root stop no helper', async (t) => {
  const xmessage = spawn('xmessage', ['-geometry', '+100+300', 'linked'], { stdio: 'ignore' });
  t.after(() => xmessage.kill('SIGKILL'));
  const rows = [
    ['two links to the folder itself', [['a', '.'], ['b', '.']]],
    ['a link to the root', [['r', '/']]],
  ];
  for (const [what, links] of rows) {
    const where = makeHome(t);
    const dataHome = path.join(where.home, 'data');
    const apps = path.join(dataHome, 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.mkdirSync(path.join(where.home, 'system'));
    fs.writeFileSync(path.join(apps, 'org.example.Linked.desktop'), '[Desktop Entry]\nType=Application\nName=Linked\nExec=xmessage\n');
    for (const [name, target] of links) fs.symlinkSync(target, path.join(apps, name));
    await listed(where, xmessage.pid);
    const env = { XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: path.join(where.home, 'system') };
    // Read in a few tenths of a second here; the link to the root has the
    // reading list 20,000 entries, which a cold disk under load can take
    // seconds for. Before, it never answered.
    const { windows } = await requestWith(t, where, { op: 'windows' }, env, 256 * 2 ** 20, 10000);
    const of = windows.filter((w) => w.pid === xmessage.pid).map((w) => ({ bundle: w.bundle, app: w.app }));
    assert.deepEqual(of, [{ bundle: 'org.example.Linked', app: 'Linked' }], what);
  }
});

test('"front" of an installed application that is not running: protected-target when protected, else no-app', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  const dataHome = path.join(where.home, 'data');
  fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(dataHome, 'applications', 'org.example.Bank.desktop'),
    '[Desktop Entry]\nType=Application\nName=Bank\nExec=xmessage\n');
  const env = { XDG_DATA_HOME: dataHome };
  const cases = [
    [{ app: 'org.example.bank', protect: ['org.example.b'] }, { refused: 'protected-target', target: 'org.example.Bank' }],
    [{ app: 'Bank', protect: ['org.example.b'] }, { refused: 'protected-target', target: 'org.example.Bank' }],
    [{ app: 'org.example.Bank', protect: ['org.example.x'] }, { refused: 'no-app' }],
    [{ app: 'org.example.Bank' }, { refused: 'no-app' }],
  ];
  for (const [body, want] of cases) {
    const r = await requestWith(t, where, { op: 'front', ...body }, env);
    assert.equal(r.ok, false, JSON.stringify(body));
    assert.deepEqual({ refused: r.refused, target: r.target }, { target: undefined, ...want }, JSON.stringify(body));
  }
});
