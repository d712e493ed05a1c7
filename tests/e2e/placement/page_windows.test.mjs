// The desktop shell on the Loomhall stand-in, on the X server of the stage:
// page windows asked for by a later launch, Markdown files opened before
// start-up, start-up parked behind the placement window, and the move into
// the applications folder from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  atEnd, makeHome, run, serverAnswers, serverPort, shellEnv, sleep, startShell, waitFor,
} from '../desktop-core/lib.mjs';

const release = process.env.PELORIN_RELEASE;
const devBundle = path.join(release, 'dev-bundle', 'Pelorin.app');
const executable = (bundle) => path.join(bundle, 'Contents', 'MacOS', 'app.pelorin.desktop');
const exec = promisify(execFile);
const probe = path.join(release, 'desktop', 'pelorin-x11-probe');

// X window ids of mapped windows whose title matches `pattern` exactly.
async function windowsNamed(pattern) {
  try {
    const { stdout } = await exec('xdotool', ['search', '--onlyvisible', '--name', `^${pattern}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The ids of windows titled `pattern`, or null while there is none (for waitFor).
async function shown(pattern) {
  const ids = await windowsNamed(pattern);
  return ids.length ? ids : null;
}

async function position(id) {
  const { stdout } = await exec('xdotool', ['getwindowgeometry', '--shell', id]);
  const get = (k) => Number(stdout.match(new RegExp(`^${k}=(-?\\d+)`, 'm'))[1]);
  return { x: get('X'), y: get('Y') };
}

// A hash of what window `id` shows on the screen now, or null (also while it shows nothing).
async function pixels(id) {
  try { return (await exec(probe, ['pixels', id])).stdout.trim(); } catch { return null; }
}

// Processes other than this one whose NUL-separated /proc file `file`
// ("cmdline" or "environ") has an entry that `match` accepts: [{pid, entries}].
function processesWhose(file, match) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    let entries;
    try { entries = fs.readFileSync(`/proc/${name}/${file}`, 'utf8').split('\0'); } catch { continue; }  // gone, or not ours
    if (entries.some(match)) found.push({ pid: Number(name), entries });
  }
  return found;
}

// Processes whose command line mentions `text`: [{pid, argv}].
function processesWith(text) {
  return processesWhose('cmdline', (a) => a.includes(text)).map(({ pid, entries }) => ({ pid, argv: entries }));
}

// Kills the processes that run from `home` or with it as their HOME (the moved
// copy's web processes name neither in their command line) and waits until
// they have gone, so that none still writes into the folder as it is removed.
async function killProcessesOf(home) {
  const ofHome = () => processesWith(home).concat(processesWhose('environ', (e) => e === `HOME=${home}`));
  for (const deadline = Date.now() + 5000; Date.now() < deadline; await sleep(50)) {
    const left = ofHome().filter(({ pid }) => {
      try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return false; }
    });
    if (!left.length) return;
    for (const { pid } of left) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  }
}

// A file of `bytes` bytes that are not zero (a copy must write every one).
function writeFilled(file, bytes) {
  const chunk = Buffer.alloc(4 << 20, 0x5a);
  const fd = fs.openSync(file, 'w');
  try {
    for (let left = bytes; left > 0; left -= chunk.length) fs.writeSync(fd, chunk, 0, Math.min(left, chunk.length));
  } finally {
    fs.closeSync(fd);
  }
}

test('a later launch with --open-window opens a page window of the server where it is asked to', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  startShell(t, executable(devBundle), home, [], env);
  await waitFor('the server', () => serverAnswers(home), 15000);
  const base = `http://127.0.0.1:${serverPort(home)}`;
  const launch = (args) => run(executable(devBundle), args, { env: { ...process.env, ...env } });

  assert.equal((await launch(['--open-window', `${base}/?app=1`, '--title', 'Notes', '--at', '500,300'])).code, 0);
  const [id] = await waitFor('the page window', () => shown('Notes · Pelorin'), 10000);
  const at = await position(id);
  // The frame's corner goes to (380, 280); the page sits inside the frame's border and title bar.
  assert.ok(at.x >= 380 && at.x <= 390 && at.y >= 280 && at.y <= 330, `window at ${JSON.stringify(at)}`);

  // needs-you is one window, brought forward again; a foreign page opens nothing.
  for (let i = 0; i < 2; i++) {
    assert.equal((await launch(['--open-window', `${base}/?app=1&n`, '--label', 'needs-you', '--title', 'You'])).code, 0);
  }
  await waitFor('the needs-you window', async () => (await windowsNamed('You · Pelorin')).length === 1, 10000);
  assert.equal((await launch(['--open-window', 'http://127.0.0.1:1/x', '--title', 'Foreign'])).code, 0);
  await sleep(1000);
  assert.deepEqual(await windowsNamed('You · Pelorin').then((w) => w.length), 1);
  assert.deepEqual(await windowsNamed('Foreign · Pelorin'), []);
});

test('Markdown files opened before start-up are shown once the server answers', async (t) => {
  const home = makeHome(t);
  // The server is held back until the start page has shown.
  const gate = path.join(home, 'server-gate');
  const env = shellEnv(home, {
    NODE_OPTIONS: `--require ${path.join(import.meta.dirname, '..', 'desktop-gui', 'slow-start.cjs')}`,
    PELORIN_TEST_SERVER_GATE: gate,
  });
  const notes = path.join(home, 'notes.md');
  fs.writeFileSync(notes, '# notes\n');
  fs.writeFileSync(path.join(home, 'plain.txt'), 'text\n');
  startShell(t, executable(devBundle), home, [notes, path.join(home, 'plain.txt')], env);
  await waitFor('the start page', () => shown('Pelorin'), 15000);
  assert.deepEqual(await windowsNamed('notes.md · Pelorin'), []);
  fs.writeFileSync(gate, '');

  await waitFor('the server', () => serverAnswers(home), 15000);
  await waitFor('the file window', () => shown('notes.md · Pelorin'), 10000);

  // A later launch hands its files over as opened files.
  const more = path.join(home, 'more.MARKDOWN');
  fs.writeFileSync(more, 'more\n');
  assert.equal((await run(executable(devBundle), [more], { env: { ...process.env, ...env } })).code, 0);
  await waitFor('the second file window', () => shown('more.MARKDOWN · Pelorin'), 10000);
  assert.deepEqual(await windowsNamed('plain.txt · Pelorin'), []);
});

test('a later launch hands over a file name that is not UTF-8 byte for byte: no window opens for another name', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  startShell(t, executable(devBundle), home, [], env);
  await waitFor('the server', () => serverAnswers(home), 15000);
  const good = path.join(home, 'good.md');
  fs.writeFileSync(good, 'good\n');
  fs.writeFileSync(Buffer.concat([Buffer.from(`${home}/bad`), Buffer.from([0xff]), Buffer.from('.md')]), 'bad\n');

  // The name goes in as bytes (Node would pass text as UTF-8), before a good one.
  await exec('/bin/sh', ['-c', 'exec "$0" "$(printf "%s/bad\\377.md" "$2")" "$1"', executable(devBundle), good, home],
             { env: { ...process.env, ...env } });
  await waitFor('the window of the good file', () => shown('good.md · Pelorin'), 10000);
  await sleep(1000);
  // A file name that is not UTF-8 is not shown (as when the first launch is given it),
  // and its bytes must not have turned into another name that is.
  assert.deepEqual(await windowsNamed('bad.*'), []);
});

test('a copy in Downloads parks start-up behind the placement window until the user continues', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads);
  await exec('cp', ['-a', devBundle, path.join(downloads, 'Pelorin.app')]);
  const bundle = path.join(downloads, 'Pelorin.app');
  const notes = path.join(home, 'queued.md');
  fs.writeFileSync(notes, 'queued\n');
  startShell(t, executable(bundle), home, [notes], env);

  const [placement] = await waitFor('the placement window', () => shown('Pelorin'), 15000);
  await sleep(1500);
  assert.equal(await serverAnswers(home), false, 'the server started while placement is pending');
  // A later launch only brings the placement window forward.
  const second = await run(executable(bundle), ['--open-window', 'http://127.0.0.1:4580/?app=1', '--title', 'X'],
                           { env: { ...process.env, ...env } });
  assert.equal(second.code, 0);
  await sleep(800);
  assert.deepEqual(await windowsNamed('Pelorin'), [placement]);
  assert.deepEqual(await windowsNamed('X · Pelorin'), []);

  // "Open without moving": the second button of the page.
  await exec('xdotool', ['windowactivate', '--sync', placement]);
  await exec('xdotool', ['key', '--delay', '100', 'Tab', 'Tab', 'Return']);
  await waitFor('the server', () => serverAnswers(home), 15000);
  await waitFor('the queued file window', () => shown('queued.md · Pelorin'), 15000);
  await waitFor('window main instead of the placement window', async () => {
    const ids = await windowsNamed('Pelorin');
    return ids.length === 1 && ids[0] !== placement;
  }, 15000);
  assert.ok(fs.existsSync(bundle), 'the bundle stayed where it was');
});

test('a move from Downloads shows in the window while it copies, leaves "Open without moving" without effect, and puts the download in a Trash made for it', async (t) => {
  const home = makeHome(t);
  // The moved copy runs in a session of its own: it goes before the folder it runs from.
  atEnd(t, () => killProcessesOf(home));
  const env = shellEnv(home);
  const trash = path.join(home, '.local', 'share', 'Trash');
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads);
  const bundle = path.join(downloads, 'Pelorin.app');
  await exec('cp', ['-a', devBundle, bundle]);
  // Enough to copy that the test can catch the copy under way and hold it there.
  writeFilled(path.join(bundle, 'Contents', 'Resources', 'payload'), 384 << 20);
  const moved = path.join(home, 'Applications', 'Pelorin.app');
  const app = startShell(t, executable(bundle), home, [], env);

  const [placement] = await waitFor('the placement window', () => shown('Pelorin'), 15000);
  await exec('xdotool', ['windowactivate', '--sync', placement]);
  // What the window shows once two looks 300 ms apart agree; false while it changes or shows nothing.
  const drawn = async () => {
    const first = await pixels(placement);
    await sleep(300);
    const second = await pixels(placement);
    return first !== null && first === second && second;
  };
  // "Move to Applications" focused and drawn so, before it is pressed.
  const page = await waitFor('the placement page drawn', drawn, 10000);
  await exec('xdotool', ['key', 'Tab']);
  const before = await waitFor('the focused button drawn', async () => {
    const now = await drawn();
    return now !== page && now;
  }, 10000);

  // Press it, then hold the copy while it runs.
  await exec('xdotool', ['key', 'Return']);
  let copying = null;
  for (const deadline = Date.now() + 15000; !copying && Date.now() < deadline; await sleep(2)) {
    copying = processesWith(bundle).find((p) => p.argv[0].endsWith('/cp') && p.argv.includes(bundle));
    if (copying) process.kill(copying.pid, 'SIGSTOP');
  }
  assert.ok(copying, 'the copy was not seen');
  const state = () => {  // the process state letter, null once it has gone
    try { return fs.readFileSync(`/proc/${copying.pid}/stat`, 'utf8').split(') ')[1][0]; } catch { return null; }
  };
  await waitFor('the copy held', () => state() === 'T' || state() === null, 5000);
  assert.equal(state(), 'T', 'the copy was over before the test could hold it');

  await waitFor('the window showing the move', async () => (await pixels(placement)) !== before, 10000);
  // "Open without moving" is the control after the pressed one.
  await exec('xdotool', ['key', '--delay', '100', 'Tab', 'Return']);
  await sleep(1500);
  assert.equal(await serverAnswers(home), false, 'a server started while the move ran');
  process.kill(copying.pid, 'SIGCONT');

  const ended = await Promise.race([app.exited, sleep(30000).then(() => null)]);
  assert.ok(ended, 'the shell did not end after handing over');
  assert.equal(ended.code, 0);
  await waitFor('the server of the moved copy', () => serverAnswers(home), 30000);
  const { pid } = JSON.parse(fs.readFileSync(path.join(home, '.loomhall', 'port'), 'utf8'));
  const server = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  assert.ok(server.some((a) => a.startsWith(moved + '/')), `the server runs as ${server.join(' ')}`);

  // No Trash existed: it was made for this user alone, and the download is in it.
  assert.equal(fs.existsSync(bundle), false, 'the downloaded copy stayed in Downloads');
  assert.ok(fs.existsSync(path.join(trash, 'files', 'Pelorin.app', 'Contents', 'Info.plist')));
  const info = fs.readFileSync(path.join(trash, 'info', 'Pelorin.app.trashinfo'), 'utf8');
  assert.match(info, /^\[Trash Info\]\nPath=(.*)\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
  assert.equal(info.split('\n')[1], `Path=${bundle}`);
  for (const folder of [trash, path.join(trash, 'files'), path.join(trash, 'info')]) {
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700, folder);
  }
});
