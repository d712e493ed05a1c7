// The shell's tray, pill, card, half and status windows on the Loomhall
// stand-in, on the stage's X server with openbox and a private D-Bus session.
// A tray host stand-in (pelorin-sni-host) lets the indicator register and
// reads its menu over D-Bus; X11 state is read with xdotool, xprop and
// pelorin-x11-popups.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  atEnd, makeHome, repoRoot, serverPort, shellEnv, sleep, start, startShell, waitFor,
} from '../desktop-core/lib.mjs';

const release = process.env.PELORIN_RELEASE;
const shell = path.join(release, 'dev-bundle', 'Pelorin.app', 'Contents', 'MacOS', 'app.pelorin.desktop');
const sniHost = path.join(release, 'desktop', 'pelorin-sni-host');
const x11 = path.join(release, 'desktop', 'pelorin-x11-popups');
const probe = path.join(release, 'desktop', 'pelorin-x11-probe');
const exec = promisify(execFile);

const SCREEN_W = 1920;
const SCREEN_H = 1080;

// ---- the tray host: started once, before any shell ----

let host;
const items = [];
before(async () => {
  host = spawn(sniHost, ['watch'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let buffer = '';
  let ready;
  const readyNow = new Promise((resolve) => { ready = resolve; });
  host.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      if (line.ready) ready(); else items.push(line);
    }
  });
  await readyNow;
});
after(() => host?.kill());

async function trayItem(item) {
  const { stdout } = await exec(sniHost, ['item', item.service, item.path]);
  return JSON.parse(stdout);
}
const clickItem = (item, label) => exec(sniHost, ['click', item.service, item.path, label]);
// The indicator's state once `done(state)` holds; the last state seen is named on a time-out.
async function trayState(item, what, done) {
  let last = null;
  return waitFor(what, async () => {
    last = await trayItem(item);
    return done(last) ? last : null;
  }, 8000).catch((e) => { throw new Error(`${e.message}; last state ${JSON.stringify(last)}`); });
}

// ---- the shell and its stand-in ----

async function startHiddenShell(t, args = ['--hidden']) {
  const home = makeHome(t);
  const registeredBefore = items.length;
  const app = startShell(t, shell, home, args, shellEnv(home));
  const base = () => `http://127.0.0.1:${serverPort(home)}`;
  await waitFor('the stand-in', async () => {
    try { return (await fetch(`${base()}/__devserver/info`)).ok; } catch { return false; }
  }, 15000);
  const control = async (route, body) => {
    const res = await fetch(`${base()}/__devserver${route}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    return res.json();
  };
  const requests = async (p) => (await control('/requests')).filter((r) => r.path === p);
  // This shell's indicator, once its menu is up.
  const tray = () => waitFor('the indicator with its menu', async () => {
    const item = items.length > registeredBefore ? items.at(-1) : null;
    if (!item) return null;
    const got = await trayItem(item).catch(() => null);
    return got?.menu.length === 8 ? item : null;
  }, 30000).catch(async (e) => {
    const last = items.at(-1);
    const got = last ? await trayItem(last).catch((err) => err.message) : null;
    throw new Error(`${e.message}: ${items.length - registeredBefore} new of ${JSON.stringify(items)}; last: ${JSON.stringify(got)}`);
  });
  return { app, home, control, requests, tray };
}

// ---- X11 ----

async function windowsNamed(name, { all = false } = {}) {
  try {
    const { stdout } = await exec('xdotool', ['search', ...(all ? [] : ['--onlyvisible']), '--name', `^${name}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function geometry(id) {
  const { stdout } = await exec('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
}

async function activeWindow() {
  try { return (await exec('xdotool', ['getactivewindow'])).stdout.trim(); } catch { return ''; }
}

async function opacity(id) {
  const { stdout } = await exec('xprop', ['-id', id, '_NET_WM_WINDOW_OPACITY']);
  const m = stdout.match(/= (\d+)/);
  return m ? Number(m[1]) / 0xffffffff : 1;
}

// The window manager's workspace for a window (0xFFFFFFFF: every workspace)
// and its state atoms.
async function workspaceOf(id) {
  const { stdout } = await exec('xprop', ['-id', id, '_NET_WM_DESKTOP']);
  const m = stdout.match(/= (\d+)/);
  return m ? Number(m[1]) : null;
}
async function wmStates(id) {
  const { stdout } = await exec('xprop', ['-id', id, '_NET_WM_STATE']);
  return stdout.includes('=') ? stdout.split('=')[1].split(',').map((s) => s.trim()) : [];
}
const EVERY_WORKSPACE = 0xffffffff;

const inputRects = async (id) => Number((await exec(x11, ['input-rects', id])).stdout.trim());
const pointer = (x, y) => exec('xdotool', ['mousemove', String(x), String(y)]);

// A window over the whole screen (below the windows kept above) that notes the presses it takes,
// once it is mapped.
async function startCatcher(t) {
  const catcher = spawn(x11, ['catcher'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => catcher.kill());
  const caught = [];
  let pending = '';
  catcher.stdout.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) caught.push(JSON.parse(line));
  });
  await waitFor('the catcher', () => caught.some((c) => c.ready));
  return { caught, stop: () => catcher.kill(), below: (x, y) => caught.some((c) => c.x === x && c.y === y) };
}

// Clicks at the pointer until the catcher takes a press at (x, y). A press can be lost while the window
// manager is still settling new windows (its focus grabs): up to three presses, one must land below.
async function clickThrough(catcher, x, y) {
  for (let i = 0; i < 3 && !catcher.below(x, y); i++) {
    await exec('xdotool', ['click', '1']);
    await waitFor('the click below', () => catcher.below(x, y), 2000).catch(() => null);
  }
  return waitFor('the click below', () => catcher.below(x, y), 1000);
}

// ---- tests ----

test('the tray menu follows the server state and its items post to the server', async (t) => {
  const s = await startHiddenShell(t);
  const item = await s.tray();
  const initial = await trayItem(item);
  assert.deepEqual(initial.menu.map((m) => m.separator ? '-' : `${m.label}${m.enabled ? '' : ' (off)'}`), [
    'Not taking notes (off)', '-', 'Take notes now', 'Pause (off)', 'Open Pelorin', 'Meeting notes settings\u2026',
    '-', 'Quit Pelorin window']);
  assert.match(initial.icon, /pelorin-idle\.png$/);
  const png = fs.readFileSync(initial.icon);
  assert.equal(png.readUInt32BE(16), 60, 'image width');
  assert.equal(png.readUInt32BE(20), 36, 'image height');
  assert.ok(!fs.statSync(path.dirname(initial.icon)).mode.toString(8).endsWith('755'), 'a private folder');

  // Underscores too are shown as written, never read as access keys.
  const label = 'x <b>y</b> _z &amp; Call__with';
  await s.control('/popups/tray', { state: 'paused', warn: true, unlock: true, label });
  // The menu, the label and the icon reach the indicator host as separate
  // updates: wait until all three have arrived.
  const paused = await trayState(item, 'the paused state',
    (got) => got.menu[2].label === 'Stop and write up' && got.label && /active/.test(got.icon));
  assert.deepEqual(paused.menu[0], { label, enabled: true, separator: false }, 'the label shown literally');
  assert.deepEqual(paused.menu[3], { label: 'Resume', enabled: true, separator: false });
  assert.equal(paused.label, '\u26a0');
  assert.equal(paused.title, `Pelorin \u00b7 ${label}`);
  assert.match(paused.icon, /pelorin-active\.png$/);

  await s.control('/popups/tray', { state: 'writing' });
  const writing = await trayState(item, 'the writing state',
    (got) => got.menu[0].label === 'Not taking notes' && !got.label && /idle/.test(got.icon));
  assert.deepEqual(writing.menu.slice(2, 4).map((m) => m.enabled), [false, false]);
  assert.ok(!writing.label, 'no title without warn');
  assert.match(writing.icon, /pelorin-idle\.png$/);

  // "Open Pelorin" shows window main (it was never built: --hidden) and posts.
  assert.deepEqual(await windowsNamed('Pelorin'), [], 'no window shown yet');
  await clickItem(item, 'Open Pelorin');
  const open = await waitFor('POST /api/pill/open', async () => (await s.requests('/api/pill/open'))[0]);
  assert.equal(open.body, '{"raise":false}');
  await waitFor('window main', async () => (await windowsNamed('Pelorin')).length >= 1, 10000);
  // The stand-in's toggle and pause change its state, so each click starts from "recording".
  for (const [text, p, body] of [['Stop and write up', '/api/pill/toggle', '{}'], ['Pause', '/api/pill/pause', '{}'],
    ['Rec', '/api/passwords/unlock/touch-id', '{}'], ['Meeting notes settings\u2026', '/api/pill/panel', '{}']]) {
    await s.control('/popups/tray', { state: 'recording', unlock: true, label: 'Rec' });
    await waitFor('recording', async () => {
      const got = await trayItem(item);
      return got.menu[0].label === 'Rec' && got.menu[3].enabled;
    }, 8000);
    await clickItem(item, text);
    const got = await waitFor(`POST ${p}`, async () => (await s.requests(p))[0]);
    assert.equal(got.method, 'POST');
    assert.equal(got.body, body);
  }
});

test('quit ends the shell with status 0', async (t) => {
  const s = await startHiddenShell(t);
  const item = await s.tray();
  // The shell may quit before its menu has answered the click, so the click's
  // own reply can be lost: what counts is that the shell ends, with status 0.
  const clicked = await clickItem(item, 'Quit Pelorin window').then(() => 'answered', (e) => e.stderr || e.message);
  const { code } = await Promise.race([s.app.exited, sleep(5000).then(() => ({ code: 'still running' }))]);
  assert.equal(code, 0, `the click: ${clicked}`);
});

test('the pill shows itself on the stand-in without taking the focus', async (t) => {
  await startHiddenShell(t);
  const [pill] = await waitFor('the pill', () => windowsNamed('Pelorin notes').then((ids) => ids.length && ids), 15000);
  const g = await geometry(pill);
  assert.equal(g.width, 232);
  assert.equal(g.height, 40);
  assert.notEqual(await activeWindow(), pill);
});

test('the card slides in at the top right after two polls, follows its page and slides out', async (t) => {
  const s = await startHiddenShell(t);
  const card = await waitFor('the card window', async () => (await windowsNamed('Pelorin', { all: true }))[0], 15000);
  // The page's first event asks for no card; on a loaded machine it could
  // come after the server's show and hide the card again.
  await waitFor('the card page', async () => (await s.control('/popups/card-events')).length > 0, 15000);
  await s.control('/popups/card', { connected: true, show: true });
  // The slide-in eases out past its place and back, so the card counts as
  // shown once it has stayed at its place for longer than the whole slide.
  const xs = [];
  let placedSince = null;
  await waitFor('the card shown', async () => {
    if (!(await windowsNamed('Pelorin')).includes(card)) return false;
    xs.push((await geometry(card)).x);
    if (xs.at(-1) !== SCREEN_W - 372) placedSince = null;
    else placedSince ??= Date.now();
    return placedSince !== null && Date.now() - placedSince >= 1000;
  }, 10000);
  t.diagnostic(`card x while sliding in: ${[...new Set(xs)].join(', ')}`);
  const g = await geometry(card);
  assert.deepEqual(g, { x: SCREEN_W - 372, y: 8, width: 360, height: 212 });
  await waitFor('opaque', async () => (await opacity(card)) === 1);
  assert.equal(await workspaceOf(card), EVERY_WORKSPACE);
  assert.ok((await wmStates(card)).includes('_NET_WM_STATE_ABOVE'));

  // The page asks for a lower card: the height follows, the position stays.
  await s.control('/popups/card-page', { show: true, h: 100 });
  await waitFor('height 160', async () => (await geometry(card)).height === 160);
  assert.equal((await geometry(card)).x, SCREEN_W - 372);
  // The card's event is taken from any page and to any target: here the pill's page asks for the full height.
  await s.control('/popups/pill-emit', { target: 'pill', event: 'pelorin-card', payload: { show: true, h: 500 } });
  await waitFor('height 212 from the pill page', async () => (await geometry(card)).height === 212, 5000);

  // The page asks to hide (the server still says show): it slides out, and is
  // left opaque for the next show.
  await s.control('/popups/card', { connected: true, show: false });
  await s.control('/popups/card-page', { show: false });
  await waitFor('the card hidden', async () => !(await windowsNamed('Pelorin')).includes(card), 5000);
  await waitFor('alpha reset', async () => (await opacity(card)) === 1);
  assert.ok(xs.length > 0);

  // Shown again, it is again on every workspace and above the others.
  await s.control('/popups/card', { connected: true, show: true });
  await waitFor('the card shown again', async () => (await windowsNamed('Pelorin')).includes(card) &&
    (await geometry(card)).x === SCREEN_W - 372, 10000);
  assert.equal(await workspaceOf(card), EVERY_WORKSPACE, 'on every workspace after a hide');
  assert.ok((await wmStates(card)).includes('_NET_WM_STATE_ABOVE'), 'kept above after a hide');
});

test('the half popup fills the right half, comes to the front without focus, and its closing is posted once',
  async (t) => {
    const s = await startHiddenShell(t, []);  // with window main, which keeps the focus
    const main = await waitFor('window main', async () => (await windowsNamed('Pelorin'))[0], 15000);
    await sleep(1500);
    await s.control('/popups/card', { connected: true, show: false, half: { show: true, gen: 7 } });
    const [half] = await waitFor('the half popup', () => windowsNamed('Decisions').then((ids) => ids.length && ids), 10000);
    const g = await geometry(half);
    assert.equal(g.x, SCREEN_W / 2);
    assert.equal(g.width, SCREEN_W / 2);
    assert.ok(g.height > SCREEN_H - 60 && g.height <= SCREEN_H, `height ${g.height}`);
    assert.notEqual(await activeWindow(), half, 'the popup took the focus');
    assert.ok(main);

    await exec(probe, ['close', half]);
    await waitFor('hidden', async () => (await windowsNamed('Decisions')).length === 0);
    await sleep(2500);  // more polls with the same gen: it stays hidden, and closing was posted once
    assert.equal((await windowsNamed('Decisions')).length, 0);
    const closed = await s.requests('/api/needs-you/half/closed');
    assert.equal(closed.length, 1);
    assert.equal(closed[0].body, '{}');

    await s.control('/popups/card', { connected: true, show: false, half: { show: true, gen: 8 } });
    await waitFor('shown again for gen 8', async () => (await windowsNamed('Decisions')).length === 1, 5000);
  });

test('the status window lets clicks through outside its controls and takes them inside', async (t) => {
  const s = await startHiddenShell(t);
  const catcher = await startCatcher(t);
  const { caught } = catcher;

  await s.control('/popups/status-page', { through: true, controls: [[0, 0, 120, 60]] });
  await s.control('/popups/card', { connected: true, show: false, status: true });
  const [status] = await waitFor('the status window', () => windowsNamed('Pelorin status').then((ids) => ids.length && ids), 10000);
  await sleep(500);
  const g = await geometry(status);
  assert.deepEqual([g.width, g.height], [360, 120]);

  // Outside the control: the input shape is empty and the click lands below.
  await pointer(g.x + 300, g.y + 100);
  await waitFor('click-through applied', async () => (await inputRects(status)) === 0, 3000);
  await clickThrough(catcher, g.x + 300, g.y + 100)
    .catch(async (e) => {
      throw new Error(`${e.message}: caught ${JSON.stringify(caught)}, input rectangles ${await inputRects(status)}, ` +
        `status at ${JSON.stringify(await geometry(status))}, clicks seen by the page ${JSON.stringify(await s.control('/popups/clicks'))}, ` +
        `under the pointer ${(await exec('xdotool', ['getmouselocation', '--shell'])).stdout.replace(/\n/g, ' ')}, ` +
        `catcher ${JSON.stringify(await geometry(String(caught[0].ready)).catch((err) => err.message))}, status id ${status}`);
    });

  // Inside the control: the window takes the click and its page sees it.
  await pointer(g.x + 40, g.y + 30);
  await waitFor('input taken', async () => (await inputRects(status)) > 0, 3000);
  const clicked = async () => (await s.control('/popups/clicks')).length > 0;
  for (let i = 0; i < 3 && !(await clicked()); i++) {
    await exec('xdotool', ['click', '1']);
    await waitFor('the control clicked', clicked, 2000).catch(() => null);
  }
  await waitFor('the control clicked', clicked, 1000);
  assert.ok(!caught.some((c) => c.x === g.x + 40 && c.y === g.y + 30), 'the click went through');

  // The status event is taken from any page too: the pill's page turns click-through off, so the
  // window takes input outside its controls as well.
  await pointer(g.x + 300, g.y + 100);
  await waitFor('click-through again', async () => (await inputRects(status)) === 0, 3000);
  await s.control('/popups/pill-emit', { event: 'pelorin-status', payload: { ready: true, through: false, controls: [] } });
  await waitFor('input taken outside the controls', async () => (await inputRects(status)) > 0, 5000);

  // The server turns it off: the window goes.
  await s.control('/popups/card', { connected: true, show: false, status: false });
  await waitFor('the status window gone', async () => (await windowsNamed('Pelorin status', { all: true })).length === 0, 5000);
});

test('with two monitors the card follows the monitor with the pointer', async (t) => {
  const { stdout } = await exec(x11, ['split-monitors']);
  assert.equal(stdout.trim(), '2');
  const s = await startHiddenShell(t);
  const card = await waitFor('the card window', async () => (await windowsNamed('Pelorin', { all: true }))[0], 15000);
  const half = SCREEN_W / 2;
  for (const [px, x] of [[200, half - 372], [half + 200, SCREEN_W - 372]]) {
    await pointer(px, 500);
    await s.control('/popups/card', { connected: true, show: true });
    await waitFor(`the card at ${x}`, async () => (await windowsNamed('Pelorin')).includes(card) &&
      (await geometry(card)).x === x, 8000).catch(async (e) => {
      const active = await activeWindow();
      throw new Error(`${e.message}: card at ${JSON.stringify(await geometry(card))}, active window ${active}` +
        (active ? ` ${JSON.stringify(await geometry(active))}` : ''));
    });
    await s.control('/popups/card', { connected: true, show: false });
    await waitFor('the card hidden', async () => !(await windowsNamed('Pelorin')).includes(card), 8000);
  }
});

// Another account's HTTP listener that takes 127.0.0.1:4580 as soon as it is free and
// prints a line for every request it gets.
const OTHER_USERS_LISTENER = `
const server = require('http').createServer((req, res) => {
  console.log(JSON.stringify({ path: req.url, at: Date.now() }));
  res.end('{}');
});
server.on('error', () => setTimeout(() => server.listen(4580, '127.0.0.1'), 2));
server.on('listening', () => console.log(JSON.stringify({ listening: Date.now() })));
server.listen(4580, '127.0.0.1');`;

test('when the server comes back on another port, every window follows it and the old port hears no more',
  async (t) => {
    const s = await startHiddenShell(t, []);  // window main, the pill and the card
    await waitFor('the pill', async () => (await windowsNamed('Pelorin notes')).length > 0, 15000);
    await waitFor('the card page', async () => (await s.control('/popups/card-events')).length > 0, 15000);
    const other = start(t, process.execPath, ['-e', OTHER_USERS_LISTENER], { uid: 65534, gid: 65534 });
    const heard = () => other.out.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    // Our server ends unasked (a crash); the other user is on 4580 within milliseconds, so the
    // supervisor starts this user's server on another port.
    await s.control('/exit', { code: 1 }).catch(() => null);
    await waitFor('the other user on 4580', () => heard().some((h) => h.listening), 5000);
    const port = await waitFor('our server on another port', async () => {
      const p = serverPort(s.home);
      if (p === 4580) return null;
      try { return (await fetch(`http://127.0.0.1:${p}/__devserver/info`)).ok && p; } catch { return null; }
    }, 15000);
    // The pill's page asks the new server (its requests name the page they come from).
    const referer = (r) => r.rawHeaders[r.rawHeaders.findIndex((h) => /^referer$/i.test(h)) + 1] ?? '';
    await waitFor('the pill page on the new port', async () => (await s.requests('/api/pill/tray'))
      .some((r) => referer(r).startsWith(`http://127.0.0.1:${port}/pill.html`)), 10000)
      .catch((e) => { throw new Error(`${e.message}; the other user heard ${JSON.stringify(heard())}`); });
    // No page is left on the old port: the other user hears nothing more.
    const before = heard().length;
    await sleep(4000);
    assert.deepEqual(heard().slice(before), [], 'requests that reached the other user');
    t.diagnostic(`the other user heard ${before - 1} requests in all`);
  });

// The colour most of the window shows (rrggbb), '' when it cannot be read.
const mainColour = async (id) => (await exec(probe, ['colour', id]).catch(() => ({ stdout: '' }))).stdout.trim();
// The start page's background, in the light and the dark scheme.
const START_PAGE_COLOURS = ['fbfbfc', '15161a'];

test('a server away for more than 6 s: the floating windows are hidden and ask nothing meanwhile, then every window loads its page once, with the ticket, and they are up again',
  async (t) => {
    const popupsState = { card: { connected: true, show: true, status: true, half: { show: true, gen: 1 } },
                          cardPage: { show: true }, statusPage: { through: true, controls: [] } };
    const s = await startHiddenShell(t, []);  // window main, the pill and the card
    await waitFor('the card page', async () => (await s.control('/popups/card-events')).length > 0, 15000);
    await s.control('/popups/card-page', popupsState.cardPage);
    await s.control('/popups/card', popupsState.card);
    // Every window up: main, the pill, the card, the status window and the half popup.
    const shown = async (name, wide) => {
      for (const id of await windowsNamed(name)) {
        if (wide === undefined || ((await geometry(id)).width >= 900) === wide) return id;
      }
      return null;
    };
    const ids = await waitFor('every window up', async () => {
      const got = { pill: await shown('Pelorin notes'), card: await shown('Pelorin', false),
                    status: await shown('Pelorin status'), half: await shown('Decisions'), main: await shown('Pelorin', true) };
      return Object.values(got).every(Boolean) && got;
    }, 20000);
    const pages = { main: '/?app=1', pill: '/pill.html?app=1', card: '/card.html?app=1',
                    status: '/status.html?app=1', half: '/?app=1&pop=half' };
    const byWindow = (loads) => Object.fromEntries(Object.entries(pages).map(([w, p]) => [w, loads.filter((l) => l.page === p)]));
    const first = await waitFor('every page loaded', async () => {
      const got = byWindow(await s.control('/popups/loads'));
      return Object.values(got).every((l) => l.length > 0) && got;
    }, 10000);
    const ticket = first.main[0].ticket;
    assert.match(ticket ?? '', /^[0-9a-f]{64}$/, 'window main has the launch ticket');
    const floating = ['pill', 'card', 'status', 'half'];
    const titles = { pill: 'Pelorin notes', card: 'Pelorin', status: 'Pelorin status', half: 'Decisions' };
    const up = async (w) => (await windowsNamed(titles[w])).includes(ids[w]);
    const cardAt = await geometry(ids.card);
    const port = serverPort(s.home);

    // The server stops (a stop nobody asked for: the supervisor waits 15 s for it to come back by itself), and
    // another user listens on its port at once: no server is proved, and whatever a page asked would reach them.
    await s.control('/exit', { code: 0 }).catch(() => null);
    const stoppedAt = Date.now();
    const other = start(t, process.execPath, ['-e', OTHER_USERS_LISTENER.replaceAll('4580', String(port))],
      { uid: 65534, gid: 65534 });
    const heard = () => other.out.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((h) => h.path);
    // Meanwhile the floating windows are hidden (they show, ask and cover nothing) and stay hidden: a window
    // below the card takes a click over it.
    await waitFor('the floating windows hidden', async () => {
      let hidden = true;
      for (const w of floating) {
        if (!(await up(w))) continue;
        hidden = false;
        const colour = await mainColour(ids[w]);
        assert.ok(!START_PAGE_COLOURS.includes(colour), `${w} shows the start page (${colour})`);
      }
      return hidden;
    }, 5000).catch(async (e) => {
      const colours = await Promise.all(floating.map(async (w) => `${w} ${await mainColour(ids[w])}`));
      throw new Error(`${e.message}: still up, showing ${colours.join(', ')}`);
    });
    const catcher = await startCatcher(t);
    const [x, y] = [cardAt.x + cardAt.width / 2, cardAt.y + cardAt.height / 2];
    await pointer(x, y);
    await clickThrough(catcher, x, y).catch((e) => {
      throw new Error(`${e.message}: caught ${JSON.stringify(catcher.caught)}`);
    });
    catcher.stop();
    while (Date.now() - stoppedAt < 6500) {
      for (const w of floating) assert.ok(!(await up(w)), `${w} up again while the server is away`);
      await sleep(250);
    }
    assert.deepEqual(heard(), [], 'requests that reached the other user');
    other.child.kill('SIGKILL');
    await other.exited;

    // It comes back on its port, answering as it did: every window loads its page there, once, with the ticket.
    const back = start(t, process.execPath, [path.join(repoRoot, 'tools', 'devserver', 'index.mjs')],
      { home: s.home, env: { LH_PORT: String(port), LH_DEVSERVER_POPUPS: JSON.stringify(popupsState) } });
    // The shell goes before the server that stands in for its own.
    atEnd(t, async () => {
      try { process.kill(-s.app.child.pid, 'SIGKILL'); } catch { /* gone */ }
      await Promise.race([s.app.exited, sleep(5000)]);
    });
    const again = `http://127.0.0.1:${port}/__devserver`;
    const control = async (route) => (await fetch(`${again}${route}`)).json();
    await waitFor('the server back', async () => {
      try { return (await fetch(`${again}/info`)).ok; } catch { return false; }
    }, 10000).catch((e) => { throw new Error(`${e.message}: ${back.out.stderr}`); });
    t.diagnostic(`the server was away ${Date.now() - stoppedAt} ms`);
    const loadsAfter = async () => byWindow(await control('/popups/loads'));
    await waitFor('every page loaded again', async () => Object.values(await loadsAfter()).every((l) => l.length > 0),
      15000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await loadsAfter())}`); });
    // Two more answered card polls: the pollers' stale-page checks have run (the gap was over 6 s).
    const polls = async () => (await control('/requests')).filter((r) => r.path === '/api/pill/card').length;
    const pollsThen = await polls();
    await waitFor('two more card polls', async () => (await polls()) >= pollsThen + 2, 8000);
    await sleep(1000);
    for (const [w, loads] of Object.entries(await loadsAfter())) {
      assert.equal(loads.length, 1, `${w} loaded ${loads.length} times after the return: ${JSON.stringify(loads)}`);
      assert.equal(loads[0].ticket, ticket, `${w} has the launch ticket`);
    }
    // Each is given back the visibility it had when the server went.
    for (const w of floating) assert.ok(await up(w), `${w} up again`);
  });

// The shell on the development road, beside a server it did not start: nothing supervises that server.
const unsupervisedShell = path.join(release, 'desktop', 'app.pelorin.desktop');

// The stand-in on port 4580 with `popupsState`, in `home`: `start()` starts one (the test ends it), `answering()`
// waits until it answers.
const DEVSERVER = 'http://127.0.0.1:4580/__devserver';
function unsupervisedStandIn(t, home, popupsState) {
  return {
    start: () => start(t, process.execPath, [path.join(repoRoot, 'tools', 'devserver', 'index.mjs')],
      { home, env: { LH_DEVSERVER_POPUPS: JSON.stringify(popupsState) } }),
    answering: () => waitFor('the stand-in answering', async () => {
      try { return (await fetch(`${DEVSERVER}/info`)).ok; } catch { return false; }
    }, 10000),
  };
}

test('a server the shell did not start goes and comes back in quick turns: every window ends on the last one, with the ticket',
  async (t) => {
    const home = makeHome(t);
    const popupsState = { card: { connected: true, show: true, status: true, half: { show: true, gen: 1 } },
                          cardPage: { show: true }, statusPage: { through: true, controls: [] } };
    const { start: standIn, answering } = unsupervisedStandIn(t, home, popupsState);
    const devserver = DEVSERVER;
    let server = standIn();
    await answering();
    startShell(t, unsupervisedShell, home, [], shellEnv(home));
    const pages = { main: '/?app=1', pill: '/pill.html?app=1', card: '/card.html?app=1',
                    status: '/status.html?app=1', half: '/?app=1&pop=half' };
    const loads = async () => {
      const all = await (await fetch(`${devserver}/popups/loads`)).json();
      return Object.fromEntries(Object.entries(pages).map(([w, p]) => [w, all.filter((l) => l.page === p)]));
    };
    const first = await waitFor('every page loaded', async () => {
      const got = await loads();
      return Object.values(got).every((l) => l.length > 0) && got;
    }, 20000);
    const ticket = first.main[0].ticket;
    assert.match(ticket ?? '', /^[0-9a-f]{64}$/, 'window main has the launch ticket');

    // Each turn: gone for 3.2 s (longer than an owner answer is kept, so the windows go to wait), then back
    // until the shell's card poller has reached it (the shell's answer says it is up, for up to 2 s more), and
    // gone again at once: a window sent back now finds it gone.
    const polled = async () => {
      try {
        return (await (await fetch(`${devserver}/requests`)).json()).some((r) => r.path === '/api/pill/card');
      } catch { return false; }
    };
    for (let turn = 0; turn < 5; turn++) {
      process.kill(-server.child.pid, 'SIGKILL');
      await server.exited;
      await sleep(3200);
      server = standIn();
      await answering();
      await waitFor('a card poll', polled, 10000, 10);
    }
    // The last one stays: every window loads its page there, with the ticket.
    await waitFor('every page loaded on the last server', async () => Object.values(await loads()).every((l) => l.length > 0),
      20000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await loads())}`); });
    for (const [w, got] of Object.entries(await loads())) {
      assert.ok(got.every((l) => l.ticket === ticket), `${w} has the launch ticket: ${JSON.stringify(got)}`);
    }
  });

// A server back on its port whose first page loads fail, as one killed in the middle of a load and started again
// at once, or one still starting, does. Window main, the pill and the card are built by the shell; the card
// poller shows the status window and the half popup.
const FAILING_RETURNS = [
  ['the connection reset', { mode: 'reset' }],
  ['HTTP 500', { mode: 'status', status: 500 }],
  ['the request held 1.5 s, then reset', { mode: 'hold-reset' }],
  ['HTTP 503 for its first 3 s', { mode: 'status', status: 503, forMs: 3000 }],
  ['the request never answered', { mode: 'hang' }],
  ['an empty page', { mode: 'empty' }],
  // Each page takes 40 s: every load keeps arriving, a piece a second, and is left to finish.
  ['every page arriving over 40 s', { mode: 'trickle', overMs: 40000, forMs: 600000 }, 75000],
];
for (const [how, fails, loadMs = 40000] of FAILING_RETURNS) {
  test(`a server away for 4 s whose first page loads fail (${how}): every window loads its page once pages work, with the ticket, and the floating windows are up again`,
    async (t) => {
      const popupsState = { card: { connected: true, show: true, status: true, half: { show: true, gen: 1 } },
                            cardPage: { show: true }, statusPage: { through: true, controls: [] } };
      const s = await startHiddenShell(t, []);
      await waitFor('the card page', async () => (await s.control('/popups/card-events')).length > 0, 15000);
      await s.control('/popups/card-page', popupsState.cardPage);
      await s.control('/popups/card', popupsState.card);
      const titles = { pill: 'Pelorin notes', card: 'Pelorin', status: 'Pelorin status', half: 'Decisions' };
      const pages = { main: '/?app=1', pill: '/pill.html?app=1', card: '/card.html?app=1',
                      status: '/status.html?app=1', half: '/?app=1&pop=half' };
      const floating = Object.keys(titles);
      // The card is the narrow window called "Pelorin"; window main is the wide one.
      const upIds = async () => Object.fromEntries(await Promise.all(floating.map(async (w) => {
        const ids = [];
        for (const id of await windowsNamed(titles[w])) {
          if (w !== 'card' || (await geometry(id)).width < 900) ids.push(id);
        }
        return [w, ids];
      })));
      const byWindow = (loads) => Object.fromEntries(Object.entries(pages).map(([w, p]) => [w, loads.filter((l) => l.page === p)]));
      await waitFor('every floating window up', async () => Object.values(await upIds()).every((ids) => ids.length), 20000);
      const first = await waitFor('every page loaded', async () => {
        const got = byWindow(await s.control('/popups/loads'));
        return Object.values(got).every((l) => l.length > 0) && got;
      }, 10000);
      const ticket = first.main[0].ticket;
      assert.match(ticket ?? '', /^[0-9a-f]{64}$/, 'window main has the launch ticket');
      const port = serverPort(s.home);

      // The server stops (the supervisor waits 15 s for it to come back by itself): the floating windows go.
      await s.control('/exit', { code: 0 }).catch(() => null);
      const stoppedAt = Date.now();
      await waitFor('the floating windows hidden', async () => Object.values(await upIds()).every((ids) => !ids.length), 5000);
      await sleep(Math.max(0, stoppedAt + 4000 - Date.now()));

      const back = start(t, process.execPath, [path.join(repoRoot, 'tools', 'devserver', 'index.mjs')],
        { home: s.home, env: { LH_PORT: String(port), LH_DEVSERVER_POPUPS: JSON.stringify(popupsState),
                               LH_DEVSERVER_PAGE_FAILS: JSON.stringify(fails) } });
      atEnd(t, async () => {
        try { process.kill(-s.app.child.pid, 'SIGKILL'); } catch { /* gone */ }
        await Promise.race([s.app.exited, sleep(5000)]);
      });
      const again = `http://127.0.0.1:${port}/__devserver`;
      await waitFor('the server back', async () => {
        try { return (await fetch(`${again}/info`)).ok; } catch { return false; }
      }, 10000).catch((e) => { throw new Error(`${e.message}: ${back.out.stderr}`); });
      const loadsAfter = async () => byWindow(await (await fetch(`${again}/popups/loads`)).json());
      // The pause between asks grows to 15 s at most; a few asks fail at most here.
      await waitFor('every page loaded again', async () => Object.values(await loadsAfter()).every((l) => l.length > 0),
        loadMs).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await loadsAfter())}`); });
      for (const [w, loads] of Object.entries(await loadsAfter())) {
        assert.ok(loads.every((l) => l.ticket === ticket), `${w} has the launch ticket: ${JSON.stringify(loads)}`);
      }
      await waitFor('every floating window up again', async () => Object.values(await upIds()).every((ids) => ids.length), 10000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await upIds())}`); });
    });
}

// The floating windows that are up (mapped), by window: the card is the narrow window called "Pelorin" (window
// main is the wide one).
const FLOATING_TITLES = { pill: 'Pelorin notes', card: 'Pelorin', status: 'Pelorin status', half: 'Decisions' };
async function floatingUp() {
  const up = {};
  for (const [w, title] of Object.entries(FLOATING_TITLES)) {
    up[w] = [];
    for (const id of await windowsNamed(title)) {
      if (w !== 'card' || (await geometry(id)).width < 900) up[w].push(id);
    }
  }
  return up;
}

// The packaged shell started beside a server whose first page loads fail: one that resets them, or one that listens
// before it can serve and answers 503 meanwhile. Window main, the pill and the card are built on their pages; the
// card poller shows the status window and the half popup.
const FAILING_STARTS = [
  ['the first load of each page reset', { mode: 'reset' }],
  ['HTTP 503 for its first 4 s', { mode: 'status', status: 503, forMs: 4000 }],
  // Headers and half the page, then nothing: cut once nothing has come for 25 s, and asked again.
  ['the first load of each page stalled after half its page', { mode: 'stall' }, 75000],
];
for (const [how, fails, loadMs = 45000] of FAILING_STARTS) {
  test(`a shell started beside a server whose first page loads fail (${how}): every window loads its page, with the ticket, and the floating windows are up`,
    async (t) => {
      const home = makeHome(t);
      const popupsState = { card: { connected: true, show: true, status: true, half: { show: true, gen: 1 } },
                            cardPage: { show: true }, statusPage: { through: true, controls: [] } };
      startShell(t, shell, home, [], shellEnv(home, { LH_DEVSERVER_POPUPS: JSON.stringify(popupsState),
                                                       LH_DEVSERVER_PAGE_FAILS: JSON.stringify(fails) }));
      const pages = { main: '/?app=1', pill: '/pill.html?app=1', card: '/card.html?app=1',
                      status: '/status.html?app=1', half: '/?app=1&pop=half' };
      const loads = async () => {
        let all = [];
        try { all = await (await fetch(`http://127.0.0.1:${serverPort(home)}/__devserver/popups/loads`)).json(); } catch { /* not up */ }
        return Object.fromEntries(Object.entries(pages).map(([w, p]) => [w, all.filter((l) => l.page === p)]));
      };
      // The pause between asks grows to 15 s at most; a few asks fail at most here.
      await waitFor('every page loaded', async () => Object.values(await loads()).every((l) => l.length > 0), loadMs)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await loads())}`); });
      const got = await loads();
      const ticket = got.main[0].ticket;
      assert.match(ticket ?? '', /^[0-9a-f]{64}$/, 'window main has the launch ticket');
      for (const [w, l] of Object.entries(got)) {
        assert.ok(l.every((load) => load.ticket === ticket), `${w} has the launch ticket: ${JSON.stringify(l)}`);
      }
      await waitFor('every floating window up', async () => Object.values(await floatingUp()).every((ids) => ids.length),
        10000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await floatingUp())}`); });
    });
}

// The window manager's windows, bottom first, as decimal ids (as xdotool names them).
async function stackingOrder() {
  const { stdout } = await exec('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  return (stdout.split('#')[1] ?? '').split(',').map((s) => Number(s.trim())).filter(Boolean).map(String);
}
const isAbove = (order, upper, lower) => order.includes(lower) && order.indexOf(upper) > order.indexOf(lower);

// A window of the user's where the half window comes, then the stand-in and a shell on it: the half window over
// that window, which it covers.
async function halfOverCoveredWindow(t) {
  const home = makeHome(t);
  const popupsState = { card: { connected: true, show: false, half: { show: true, gen: 1 } } };
  const { start: standIn, answering } = unsupervisedStandIn(t, home, popupsState);
  const covered = await userWindow(t, 'pelorin-covered', SCREEN_W / 2 + 200, 300);
  const server = standIn();
  await answering();
  startShell(t, unsupervisedShell, home, [], shellEnv(home));
  const half = await waitFor('the half window over the covered window', async () => {
    const id = (await windowsNamed('Decisions'))[0];
    return id && isAbove(await stackingOrder(), id, covered) && id;
  }, 20000);
  return { standIn, answering, server, covered, half };
}

// A window of the user's, named `name` (and titled so), once it is shown.
async function userWindow(t, name, x, y) {
  const app = start(t, 'xmessage', ['-name', name, '-geometry', `300x150+${x}+${y}`, name]);
  return waitFor(name, async () => (await windowsNamed(name))[0], 10000)
    .catch((e) => { throw new Error(`${e.message}: ${app.out.stderr}`); });
}

test('the half window given back after an absence stays below the window the user activated over it, which keeps the focus; minimised, it comes back minimised',
  async (t) => {
    const home = makeHome(t);
    const popupsState = { card: { connected: true, show: false, half: { show: true, gen: 1 } } };
    const { start: standIn, answering } = unsupervisedStandIn(t, home, popupsState);
    let server = standIn();
    await answering();
    startShell(t, unsupervisedShell, home, [], shellEnv(home));
    const half = await waitFor('the half window', async () => (await windowsNamed('Decisions'))[0], 20000);
    const pill = await waitFor('the pill', async () => (await windowsNamed('Pelorin notes'))[0], 20000);
    const hg = await geometry(half);

    // The user opens a window over the half window's area and works in it.
    const fixtureApp = start(t, 'xmessage', ['-name', 'pelorin-fixture', '-geometry',
      `300x150+${hg.x + 200}+${hg.y + 200}`, 'a window of the user']);
    const fixture = await waitFor('the fixture', async () => (await windowsNamed('pelorin-fixture'))[0], 10000)
      .catch((e) => { throw new Error(`${e.message}: ${fixtureApp.out.stderr}`); });
    await exec('xdotool', ['windowactivate', fixture]);
    await waitFor('the fixture active and above the half window', async () => await activeWindow() === fixture &&
      isAbove(await stackingOrder(), fixture, half), 10000);

    // The server goes for 6 s (the half window is held hidden) and comes back.
    const away = async (hidden) => {
      process.kill(-server.child.pid, 'SIGKILL');
      await server.exited;
      const goneAt = Date.now();
      await waitFor('the half window held hidden', hidden, 10000);
      await sleep(Math.max(0, 6000 - (Date.now() - goneAt)));
      server = standIn();
      await answering();
    };
    await away(async () => !(await windowsNamed('Decisions')).includes(half));
    await waitFor('the half window given back', async () => (await windowsNamed('Decisions')).includes(half), 20000);
    const settled = async () => {
      const order = await stackingOrder();
      return await activeWindow() === fixture && isAbove(order, fixture, half) && isAbove(order, pill, fixture);
    };
    const describe = async () => `stacking ${JSON.stringify(await stackingOrder())}, active ${await activeWindow()}; ` +
      `fixture ${fixture}, half ${half}, pill ${pill}`;
    await waitFor('the fixture above the half window and active, the pill above both', settled, 5000)
      .catch(async (e) => { throw new Error(`${e.message}: ${await describe()}`); });
    await sleep(1000);  // and it stays so
    assert.ok(await settled(), await describe());

    // Minimised, the half window is held and given back minimised, and the focus stays.
    await exec('xdotool', ['windowminimize', half]);
    await waitFor('the half window minimised', async () => (await wmStates(half)).includes('_NET_WM_STATE_HIDDEN'), 5000);
    await away(async () => !(await stackingOrder()).includes(half));
    await waitFor('the half window managed again', async () => (await stackingOrder()).includes(half), 20000);
    await sleep(1000);
    assert.ok((await wmStates(half)).includes('_NET_WM_STATE_HIDDEN'), 'the half window is minimised');
    assert.ok(!(await windowsNamed('Decisions')).includes(half), 'the half window is on screen');
    assert.equal(await activeWindow(), fixture, 'the focus moved');
  });

test('the half window given back after an absence comes back on its own workspace, above the window it covered, though a window come meanwhile was lowered and one kept below',
  async (t) => {
    const currentWorkspace = async () => Number((await exec('xdotool', ['get_desktop'])).stdout.trim());
    atEnd(t, () => exec('xdotool', ['set_desktop', '0']).catch(() => null));
    const started = await halfOverCoveredWindow(t);
    const { standIn, answering, covered, half } = started;
    let { server } = started;
    assert.equal(await workspaceOf(half), 0);

    // The server goes (the half window is held hidden). Meanwhile the user opens a window and lowers it, opens
    // another and keeps it below the others, and moves to the second workspace.
    process.kill(-server.child.pid, 'SIGKILL');
    await server.exited;
    await waitFor('the half window held hidden', async () => !(await stackingOrder()).includes(half), 10000);
    const lowered = await userWindow(t, 'pelorin-lowered', 100, 100);
    await exec(x11, ['lower', lowered]);
    const keptBelow = await userWindow(t, 'pelorin-kept-below', 100, 400);
    await exec(x11, ['keep-below', keptBelow]);
    await waitFor('the new windows below the covered one', async () => {
      const order = await stackingOrder();
      return isAbove(order, covered, lowered) && isAbove(order, covered, keptBelow);
    }, 5000);
    await exec('xdotool', ['set_desktop', '1']);
    await waitFor('the second workspace', async () => await currentWorkspace() === 1, 5000);

    server = standIn();
    await answering();
    await waitFor('the half window managed again', async () => (await stackingOrder()).includes(half), 20000);
    const settled = async () => {
      const order = await stackingOrder();
      return await workspaceOf(half) === 0 && await currentWorkspace() === 1 &&
        [covered, lowered, keptBelow].every((w) => isAbove(order, half, w));
    };
    const describe = async () => `workspace ${await workspaceOf(half)} (the user's: ${await currentWorkspace()}), ` +
      `stacking ${JSON.stringify(await stackingOrder())}; half ${half}, covered ${covered}, lowered ${lowered}, ` +
      `kept below ${keptBelow}`;
    await waitFor('the half window on its own workspace, above the windows it covered', settled, 5000)
      .catch(async (e) => { throw new Error(`${e.message}: ${await describe()}`); });
    await sleep(1000);  // and it stays so
    assert.ok(await settled(), await describe());
    // Back on the first workspace, the user sees it there.
    await exec('xdotool', ['set_desktop', '0']);
    await waitFor('the half window shown on the first workspace', async () => (await windowsNamed('Decisions')).includes(half),
      5000);
  });

test('the half window given back after an absence stays below the active window, though the window it covered was raised over that one; kept above, it comes back kept above',
  async (t) => {
    const started = await halfOverCoveredWindow(t);
    const { standIn, answering, covered, half } = started;
    let { server } = started;
    // The user works in a window over the half window.
    const active = await userWindow(t, 'pelorin-active', SCREEN_W / 2 + 300, 500);
    await exec('xdotool', ['windowactivate', active]);
    await waitFor('the window worked in active and above the half window', async () => await activeWindow() === active &&
      isAbove(await stackingOrder(), active, half), 10000);

    // The server goes (the half window is held hidden) and comes back; `during` runs in the absence.
    const away = async (during) => {
      process.kill(-server.child.pid, 'SIGKILL');
      await server.exited;
      await waitFor('the half window held hidden', async () => !(await stackingOrder()).includes(half), 10000);
      await during();
      server = standIn();
      await answering();
      await waitFor('the half window managed again', async () => (await stackingOrder()).includes(half), 20000);
    };
    const describe = async () => `stacking ${JSON.stringify(await stackingOrder())}, active ${await activeWindow()}, ` +
      `half states ${JSON.stringify(await wmStates(half))}; half ${half}, covered ${covered}, active ${active}`;
    const settles = async (what, settled) => {
      await waitFor(what, settled, 5000).catch(async (e) => { throw new Error(`${e.message}: ${await describe()}`); });
      await sleep(1000);  // and it stays so
      assert.ok(await settled(), `${what}: ${await describe()}`);
    };

    // Meanwhile the user raises the covered window over the active one without activating it, as a pager does.
    await away(async () => {
      await exec(x11, ['raise', covered]);
      await waitFor('the covered window raised over the active one', async () =>
        isAbove(await stackingOrder(), covered, active), 5000);
      assert.equal(await activeWindow(), active);
    });
    await settles('the half window below the active window, the raised window above both', async () => {
      const order = await stackingOrder();
      return await activeWindow() === active && isAbove(order, active, half) && isAbove(order, covered, active);
    });

    // The user keeps the half window above the others; given back, it is kept above again.
    await exec(x11, ['keep-above', half]);
    await waitFor('the half window kept above', async () => (await wmStates(half)).includes('_NET_WM_STATE_ABOVE'), 5000);
    await away(async () => {});
    await settles('the half window kept above, over the others', async () => {
      const order = await stackingOrder();
      return (await wmStates(half)).includes('_NET_WM_STATE_ABOVE') && isAbove(order, half, active) &&
        isAbove(order, half, covered) && await activeWindow() === active;
    });
  });
