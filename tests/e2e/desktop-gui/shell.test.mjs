// The desktop shell on the Loomhall stand-in, on the X server of the stage:
// start page and swap, closing and reopening window `main`, hidden starts and
// second launches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  makeHome, run, serverAnswers, serverPort, shellEnv, sleep, startShell, waitFor,
} from '../desktop-core/lib.mjs';

const release = process.env.PELORIN_RELEASE;
const shell = path.join(release, 'dev-bundle', 'Pelorin.app', 'Contents', 'MacOS', 'app.pelorin.desktop');
const probe = path.join(release, 'desktop', 'pelorin-x11-probe');
const exec = promisify(execFile);

// X window ids of windows titled exactly "Pelorin" (only mapped ones unless
// `all`) that are as wide as window main at least (the card shares the title).
async function mainWindows({ all = false } = {}) {
  const args = ['search', ...(all ? [] : ['--onlyvisible']), '--name', '^Pelorin$'];
  let ids;
  try {
    ids = (await exec('xdotool', args)).stdout.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
  const wide = await Promise.all(ids.map(async (id) => {
    try {
      const { stdout } = await exec('xdotool', ['getwindowgeometry', '--shell', id]);
      return Number(stdout.match(/^WIDTH=(\d+)/m)?.[1]) >= 900;
    } catch {
      return false;  // gone meanwhile
    }
  }));
  return ids.filter((_, i) => wide[i]);
}

function alive(child) { return child.exitCode === null && child.signalCode === null; }

test('the start page shows until the server answers, then window main is rebuilt on the server page', async (t) => {
  const home = makeHome(t);
  // The server is held back until the start page has shown.
  const gate = path.join(home, 'server-gate');
  const env = shellEnv(home, {
    NODE_OPTIONS: `--require ${path.join(import.meta.dirname, 'slow-start.cjs')}`,
    PELORIN_TEST_SERVER_GATE: gate,
  });
  const app = startShell(t, shell, home, [], env);
  const startPage = await waitFor('window main on the start page', async () => (await mainWindows())[0], 15000);
  fs.writeFileSync(gate, '');

  const answeredAt = await waitFor('the server', async () => (await serverAnswers(home)) && Date.now(), 15000);
  const rebuilt = await waitFor('window main rebuilt', async () => {
    const ids = await mainWindows();
    return ids.length === 1 && ids[0] !== startPage ? ids[0] : null;
  }, 10000);
  const swapMs = Date.now() - answeredAt;
  t.diagnostic(`window main rebuilt ${swapMs} ms after the server first answered`);
  // One 400 ms poll, the owner check, the rebuild and the map, with room for a slow machine.
  assert.ok(swapMs < 1200, `swap took ${swapMs} ms`);
  assert.deepEqual(await mainWindows({ all: true }), [rebuilt], 'the start-page window is gone');
  await sleep(300);
  assert.ok(alive(app.child), 'the shell stayed up through the swap');
});

test('closing window main hides it, and a second launch hands over and shows it again', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  const app = startShell(t, shell, home, [], env);
  await waitFor('the server', () => serverAnswers(home), 15000);
  const main = await waitFor('window main', async () => {
    const ids = await mainWindows();
    return ids.length === 1 ? ids[0] : null;
  }, 15000);
  await sleep(1200);  // past any start-page swap
  const [id] = await mainWindows();

  await exec(probe, ['close', id]);
  await waitFor('window main hidden', async () => (await mainWindows()).length === 0);
  await sleep(500);
  assert.ok(alive(app.child), 'closing main ended the shell');
  assert.deepEqual(await mainWindows({ all: true }), [id], 'the window was hidden, not destroyed');

  const began = Date.now();
  const second = await run(shell, ['--background'], { env: { ...process.env, ...env } });
  assert.equal(second.code, 0, second.stderr);
  t.diagnostic(`second launch ended after ${Date.now() - began} ms`);
  await waitFor('window main shown again', async () => (await mainWindows()).includes(id), 5000);
  assert.ok(main);
  assert.ok(alive(app.child));
});

test('--hidden starts the shell without a window; a later launch shows it', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  const app = startShell(t, shell, home, ['--hidden'], env);
  await waitFor('the server', () => serverAnswers(home), 15000).catch((e) => {
    let log = ''; try { log = fs.readFileSync(path.join(home, '.loomhall', 'server.log'), 'utf8'); } catch {}
    throw new Error(`${e.message}; alive: ${alive(app.child)} ${app.child.exitCode}; shell: ${app.out.stderr}; server.log: ${log}`);
  });
  await sleep(1500);
  assert.deepEqual(await mainWindows(), []);
  assert.ok(alive(app.child), 'a hidden shell keeps running');
  // The first run enabled start at login, hidden.
  const entry = fs.readFileSync(path.join(home, '.config', 'autostart', 'app.pelorin.desktop.desktop'), 'utf8');
  assert.match(entry, /^Exec=".*app\.pelorin\.desktop" --hidden$/m);
  assert.equal(fs.readFileSync(path.join(home, '.local', 'share', 'app.pelorin.desktop', 'autostart-initialised'), 'utf8'), '1');

  const second = await run(shell, [], { env: { ...process.env, ...env } });
  assert.equal(second.code, 0, second.stderr);
  await waitFor('window main', async () => (await mainWindows()).length === 1, 10000);
});

test('page windows opened without --at sit in the middle of the screen', async (t) => {
  const home = makeHome(t);
  const env = shellEnv(home);
  startShell(t, shell, home, ['--hidden'], env);
  await waitFor('the server', () => serverAnswers(home), 15000);
  const base = `http://127.0.0.1:${serverPort(home)}`;
  // 980 x 720 on the 1920 x 1080 screen: the frame's corner at (470, 180), the
  // page inside the frame's border and title bar. Two in a row: a window
  // manager left to place them puts the second beside the first.
  for (const title of ['First', 'Second']) {
    const launch = await run(shell, ['--open-window', `${base}/?app=1&${title}`, '--title', title],
      { env: { ...process.env, ...env } });
    assert.equal(launch.code, 0, launch.stderr);
    const id = await waitFor(`window ${title}`, async () => {
      try {
        return (await exec('xdotool', ['search', '--onlyvisible', '--name', `^${title} · Pelorin$`])).stdout.trim();
      } catch { return null; }
    }, 10000);
    const { stdout } = await exec('xdotool', ['getwindowgeometry', '--shell', id]);
    const [x, y] = ['X', 'Y'].map((k) => Number(stdout.match(new RegExp(`^${k}=(-?\\d+)`, 'm'))[1]));
    assert.ok(x >= 470 && x <= 480 && y >= 180 && y <= 230, `window ${title} at (${x}, ${y})`);
  }
});

test('a page window opened on a page the server does not have shows the server\u2019s answer, asked for once',
  async (t) => {
    const home = makeHome(t);
    const env = shellEnv(home);
    startShell(t, shell, home, ['--hidden'], env);
    await waitFor('the server', () => serverAnswers(home), 15000);
    const base = `http://127.0.0.1:${serverPort(home)}`;
    const get = async (route) => (await fetch(`${base}/__devserver${route}`)).json();
    const launch = await run(shell, ['--open-window', `${base}/no-such-page`, '--title', 'Gone'],
      { env: { ...process.env, ...env } });
    assert.equal(launch.code, 0, launch.stderr);
    // The stand-in answers 404 with a page that tells its load.
    const [load] = await waitFor('the answer shown', async () => {
      const got = (await get('/popups/loads')).filter((l) => l.page === '/no-such-page');
      return got.length && got;
    }, 15000);
    assert.match(load.ticket ?? '', /^[0-9a-f]{64}$/, 'the page window\u2019s page has the launch ticket');
    await sleep(6000);  // a window asked again would be asked at once, then after 1 s and 2 s
    const asked = (await get('/pages')).filter((p) => p.path === '/no-such-page');
    assert.equal(asked.length, 1, `asked ${asked.length} times`);
    assert.equal((await get('/popups/loads')).filter((l) => l.page === '/no-such-page').length, 1);
    const { stdout } = await exec('xdotool', ['search', '--onlyvisible', '--name', '^Gone · Pelorin$']);
    assert.equal(stdout.split('\n').filter(Boolean).length, 1, 'the window is shown');
  });

// A process's environment as a map, from /proc/<pid>/environ.
function environmentOf(pid) {
  const text = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
  return new Map(text.split('\0').filter(Boolean).map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
}

// The processes below `pid` whose command name is `comm`.
function descendantsNamed(pid, comm) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch { /* gone meanwhile */ }
  }
  const below = (p) => { for (let q = parents.get(p)?.ppid; q; q = parents.get(q)?.ppid) if (q === pid) return true; return false; };
  return [...parents].filter(([p, { comm: c }]) => c === comm && below(p)).map(([p]) => p);
}

test('the engine switches reach the web processes only; the server inherits the environment as the user had it',
  async (t) => {
    const home = makeHome(t);
    const switches = ['WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR', 'JSC_numberOfGCMarkers'];
    const env = shellEnv(home, { JSC_numberOfGCMarkers: '3' });  // a value of the user's own
    const app = startShell(t, shell, home, [], { ...Object.fromEntries(switches.map((k) => [k, undefined])), ...env });
    await waitFor('the server', () => serverAnswers(home), 15000);
    const web = await waitFor('a web process', () => descendantsNamed(app.child.pid, 'WebKitWebProces')[0], 15000);
    const { pid } = JSON.parse(fs.readFileSync(path.join(home, '.loomhall', 'port'), 'utf8'));
    const server = environmentOf(pid);
    assert.equal(server.get('JSC_numberOfGCMarkers'), '3', 'the user\u2019s value stays');
    assert.equal(server.has('WEBKIT_DISABLE_DMABUF_RENDERER'), false);
    assert.equal(server.has('WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR'), false);
    const page = environmentOf(web);
    assert.deepEqual(switches.map((k) => page.get(k)), ['1', '1', '3']);
  });
