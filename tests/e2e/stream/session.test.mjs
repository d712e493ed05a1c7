// Stream mode's session against a real X server with a window manager: the
// token file, the hello, trust as the session's accessibility, remote input
// into the GTK fixture, the clipboard both ways through another X client
// (xclip), every ending (SIGTERM and one with input still queued included)
// with its exit status, nothing left held down and the keyboard mapping as it
// was, and key bindings a killed session left taken back by the next start.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, runHelper, waitFor } from '../remote/lib.mjs';
import { sessionBusWithLauncher } from '../lib/hostile_app.mjs';
import { bindKey, keyMap, mapChanges, xState } from '../lib/x_input_state.mjs';
import { Starter, T, connect, fixtureWindow, frame, setAccessibility } from './starter.mjs';

const W = 1920, H = 1080;
const at = (px, py) => ({ x: px / (W - 1), y: py / (H - 1) });
const kLeftAndRight = (1 << 8) | (1 << 10);  // Button1Mask | Button3Mask
const kInputNotAllowed = 'Accessibility isn\u2019t allowed for \u201cPelorin\u201d on this Mac';

// Input is taken only while the session's accessibility is on.
before(() => setAccessibility(true));

async function nothingHeld() {
  const state = await xState();
  return state.keys.length === 0 && state.buttons === 0 ? state : null;
}

// The last text the fixture's plain entry reported.
function lastText(fixture) {
  const changes = fixture.lines.filter((l) => l.entry === 'plain');
  return changes.length ? changes[changes.length - 1].text : '';
}

test('the token file is read and deleted before connecting, and the hello echoes the token', async (t) => {
  const s = new Starter(t, { token: '  a-token\t' });
  await s.start();
  await s.connection;
  assert.ok(!fs.existsSync(s.tokenFile), 'the token file is gone once connected');
  const hello = (await s.next(T.hello)).json;
  assert.equal(hello.token, 'a-token');
  assert.deepEqual(hello.codecs, ['h264', 'jpeg']);
  assert.equal(hello.screen, true);
  assert.equal(hello.trusted, true);
  assert.equal(hello.displays.length, 1);
  assert.deepEqual(
    (({ id, x, y, width, height, scale, main }) => ({ id, x, y, width, height, scale, main }))(hello.displays[0]),
    { id: 1, x: 0, y: 0, width: W, height: H, scale: 1, main: true });
  assert.equal(typeof hello.displays[0].name, 'string');
  // Statistics flow once a second before any configuration; a hello from the starter is ignored.
  s.send(T.hello, { token: 'x' });
  const stats = (await s.next(T.stats)).json;
  assert.deepEqual(Object.keys(stats).sort(), ['cpu', 'dirty', 'encodeMs']);
  assert.equal(s.frames.filter((f) => f.type === T.secure).length, 0, 'secure entry is never on here');
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

test('trust is the session\'s accessibility, as for --check: while it is off, input is answered with an error and dropped', async (t) => {
  setAccessibility(false);
  t.after(() => setAccessibility(true));
  const where = makeHome(t);
  const checkTrusted = async () => {
    const out = path.join(where.recorder, 'check.json');
    assert.equal(await runHelper(['--check', '--out', out], where.home), 0);
    return JSON.parse(fs.readFileSync(out, 'utf8')).trusted;
  };
  assert.equal(await checkTrusted(), false);
  const s = await connect(t);
  assert.equal(s.hello.trusted, false);
  const before = await xState();
  s.input({ t: 'move', ...at(before.x === 700 ? 701 : 700, 300), n: 1 });
  assert.deepEqual((await s.next(T.error)).json, { error: kInputNotAllowed });
  const after = await xState();
  assert.deepEqual([after.x, after.y], [before.x, before.y], 'the input was dropped');
  // Checked for every message: input works as soon as accessibility is on.
  setAccessibility(true);
  assert.equal(await checkTrusted(), true);
  s.input({ t: 'move', ...at(640, 360), n: 2 });
  await waitFor('the pointer at 640,360', async () => { const p = await xState(); return p.x === 640 && p.y === 360; });
  assert.equal(s.frames.filter((f) => f.type === T.error).length, 0);
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

test('an accessibility bus launcher that never answers holds up neither input nor the stop', async (t) => {
  // A session bus of the test's own whose launcher never answers: each question waits for its time-out.
  const { address, launcher } = await sessionBusWithLauncher(t, '', {}, ['--hang']);
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  t.after(() => { process.env.DBUS_SESSION_BUS_ADDRESS = saved; });
  const s = await connect(t);
  assert.equal(s.hello.trusted, false);
  const asked = () => launcher.lines.filter((l) => l.asked).length;
  const atHello = asked();
  assert.equal(atHello, 1, 'the hello\'s question reached the launcher');
  for (let n = 1; n <= 10; n += 1) s.input({ t: 'move', ...at(600 + n, 300), n });
  s.send(T.stop, {});
  assert.equal(await s.exit(), 0);
  // One question on its way at a time: the moves behind the first one did not each ask and wait.
  assert.ok(asked() - atHello <= 1, `${asked() - atHello} questions`);
});

test('bad starts exit with 1: a missing option touches nothing, a failed connection still deletes the token', async (t) => {
  const noToken = new Starter(t);
  await noToken.start(['stream', '--sock', noToken.sock]);
  assert.equal(await noToken.exit(), 1);
  assert.ok(!noToken.socket, 'no connection was made');
  assert.ok(fs.existsSync(noToken.tokenFile));

  const noSock = new Starter(t);
  await noSock.start(['stream', '--token-file', noSock.tokenFile]);
  assert.equal(await noSock.exit(), 1);
  assert.ok(fs.existsSync(noSock.tokenFile));

  const nobody = new Starter(t, { listen: false });
  await nobody.start();
  assert.equal(await nobody.exit(), 1);
  assert.ok(!fs.existsSync(nobody.tokenFile), 'the token file is deleted before the connection is tried');
});

test('remote input moves the pointer, clicks and types (also outside the BMP) into a fixture window', async (t) => {
  const { fixture, win } = await fixtureWindow(t);
  const s = await connect(t);

  s.input({ t: 'move', ...at(480, 540), n: 1 });
  await waitFor('the pointer at 480,540', async () => { const p = await xState(); return p.x === 480 && p.y === 540; });

  // A click on the colour block (above the focused entry) brings the window forward without moving the focus.
  const block = at(win.x + 40, win.y + 30);
  s.input({ t: 'button', button: 'left', down: true, ...block, n: 2 });
  s.input({ t: 'button', button: 'left', down: false, ...block, n: 3 });
  const text = 'abc é 😀 z';
  s.input({ t: 'text', text, n: 4 });
  await waitFor('the typed text', () => lastText(fixture) === text, 15000);
  // Backspace as a key press and release by its virtual code, then a shifted letter as a combo.
  s.input({ t: 'key', vk: 51, down: true });
  s.input({ t: 'key', vk: 51, down: false });
  s.input({ t: 'combo', vk: 0, mods: ['shift'] });
  await waitFor('the edited text', () => lastText(fixture) === text.slice(0, -1) + 'A', 15000);
  // "cmd" is this desktop's shortcut key, Control: cmd+A selects all, and typing replaces it.
  s.input({ t: 'combo', vk: 0, mods: ['cmd'] });
  s.input({ t: 'text', text: 'done' });
  await waitFor('the replaced text', () => lastText(fixture) === 'done', 15000);
  assert.ok(await waitFor('nothing held', nothingHeld));
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

test('the clipboard round-trips both ways, and text that is not UTF-8 is still answered', async (t) => {
  const s = await connect(t);
  // The clipboard's text, or null while nobody serves it yet ("target STRING not
  // available" until the helper owns the selection).
  const xclipOut = () => {
    try {
      return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      return null;
    }
  };
  const xclipIn = (bytes, args = []) => {
    const child = spawn('xclip', ['-i', '-selection', 'clipboard', ...args], { stdio: ['pipe', 'ignore', 'ignore'] });
    t.after(() => child.kill('SIGKILL'));
    child.stdin.end(bytes);
  };
  const copied = async () => {
    s.send(T.copy);
    return (await s.next(T.clipboard)).json.text;
  };

  s.send(T.setClipboard, { text: 'from the starter ✓ 😀' });
  assert.equal(await waitFor('the starter\'s text on the clipboard', () => {
    const out = xclipOut();
    return out === 'from the starter ✓ 😀' ? out : null;
  }), 'from the starter ✓ 😀');

  // Larger than one X request: served in pieces.
  const large = 'é'.repeat(400000);
  s.send(T.setClipboard, { text: large });
  await waitFor('the large text on the clipboard', () => xclipOut() === large);

  xclipIn(Buffer.from('from xclip 😀'));
  assert.equal(await waitFor('xclip\'s text', async () => { const c = await copied(); return c === 'from xclip 😀' ? c : null; }),
    'from xclip 😀');

  xclipIn(Buffer.from([0x61, 0x62, 0xff, 0xc3]), ['-t', 'UTF8_STRING']);
  assert.equal(await waitFor('the invalid text', async () => { const c = await copied(); return c.startsWith('ab') ? c : null; }),
    'ab\uFFFD\uFFFD');
  assert.equal(await copied(), 'ab\uFFFD\uFFFD', 'the session goes on');

  s.send(T.setClipboard, {});
  assert.equal(await copied(), '');
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

for (const [name, ending] of [
  ['a stop message', async (s) => s.send(T.stop)],
  ['the end of the stream', async (s) => s.socket.end()],
  ['a frame length of 0', async (s) => s.socket.write(Buffer.from([0, 0, 0, 0, 16]))],
  ['a frame length of 0 alone', async (s) => s.socket.write(Buffer.from([0, 0, 0, 0]))],
  ['a frame length above 8 MiB', async (s) => s.socket.write(Buffer.from([0, 0x80, 0, 1, 16]))],
]) {
  test(`${name} ends with status 0 and releases held keys and buttons`, async (t) => {
    const s = await connect(t);
    s.input({ t: 'key', vk: 56, down: true });   // Shift
    s.input({ t: 'key', vk: 0, down: true });    // A
    s.input({ t: 'button', button: 'left', down: true, ...at(5, 5) });
    await waitFor('the keys and the button held', async () => { const st = await xState(); return st.keys.length >= 2 && st.buttons !== 0; });
    await ending(s);
    assert.equal(await s.exit(), 0);
    assert.ok(await nothingHeld(), JSON.stringify(await xState()));
  });
}

// Shift, the left and the right button held on the fixture (no desktop menu opens there).
async function holdInput(s, win) {
  const block = at(win.x + 40, win.y + 30);
  s.input({ t: 'key', vk: 56, down: true });
  s.input({ t: 'button', button: 'left', down: true, ...block });
  s.input({ t: 'button', button: 'right', down: true, ...block });
  await waitFor('Shift and both buttons held', async () => {
    const st = await xState();
    return st.keys.length >= 1 && (st.buttons & kLeftAndRight) === kLeftAndRight;
  });
}

test('an end with seconds of input still queued releases held input at once and drops the rest', async (t) => {
  const { win } = await fixtureWindow(t);
  const s = await connect(t);
  await holdInput(s, win);
  // Six seconds of key combinations (20 ms each), then the end.
  s.socket.write(Buffer.concat(Array.from({ length: 300 }, () => frame(T.input, { t: 'combo', vk: 122 }))));
  s.socket.end();
  assert.equal(await s.exit(), 0);
  assert.ok(await nothingHeld(), JSON.stringify(await xState()));
});

test('SIGTERM releases held input, undoes the key bindings of typed characters and exits with 0', async (t) => {
  const { win } = await fixtureWindow(t);
  const before = await keyMap();
  const s = await connect(t);
  await holdInput(s, win);
  s.input({ t: 'text', text: 'é€中' });
  await waitFor('three spare keys bound', async () => mapChanges(before, await keyMap()).length === 3);
  s.child.kill('SIGTERM');
  assert.equal(await s.exit(), 0);
  assert.ok(await nothingHeld(), JSON.stringify(await xState()));
  assert.deepEqual(mapChanges(before, await keyMap()), []);
});

test('a start takes back the key bindings a killed session left, but not those of another client or a live session', async (t) => {
  const { fixture, win } = await fixtureWindow(t);
  const before = await keyMap();
  const block = at(win.x + 40, win.y + 30);
  const killed = await connect(t);
  killed.input({ t: 'button', button: 'left', down: true, ...block });
  killed.input({ t: 'button', button: 'left', down: false, ...block });
  // More new characters than the keyboard has spare keys: every spare key ends up bound.
  const cjk = Array.from({ length: 40 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join('');
  killed.input({ t: 'text', text: cjk });
  const last = 0x1000000 + 0x4e00 + 39;
  await waitFor('the last character typed', async () => Object.values(await keyMap()).some((syms) => syms[0] === last));
  killed.child.kill('SIGKILL');
  await killed.exit();
  const left = mapChanges(before, await keyMap());
  assert.ok(left.length >= 3, JSON.stringify(left));
  // Another client binds one of them in the meantime.
  await bindKey(left[0], 0xffd1);  // F20
  t.after(() => bindKey(left[0], 0));

  const next = await connect(t);
  assert.deepEqual(mapChanges(before, await keyMap()), [left[0]], 'only the other client\'s binding stays');
  next.input({ t: 'button', button: 'left', down: true, ...block });
  next.input({ t: 'button', button: 'left', down: false, ...block });
  next.input({ t: 'text', text: 'é€中' });
  await waitFor('the new session\'s text', () => lastText(fixture).endsWith('é€中'), 15000);

  // A start while a session runs leaves that session's bindings alone.
  const live = mapChanges(before, await keyMap());
  assert.equal(live.length, 4, JSON.stringify(live));
  const other = await connect(t);
  assert.deepEqual(mapChanges(before, await keyMap()), live);
  other.socket.end();
  next.socket.end();
  assert.equal(await other.exit(), 0);
  assert.equal(await next.exit(), 0);
  assert.deepEqual(mapChanges(before, await keyMap()), [left[0]]);
});

test('frames of the starter are cut whatever the read boundaries', async (t) => {
  const s = await connect(t);
  // Two inputs in one write, split in the middle of the second's header.
  const bytes = Buffer.concat([frame(T.input, { t: 'move', ...at(100, 200) }), frame(T.input, { t: 'move', ...at(300, 400) })]);
  s.socket.write(bytes.subarray(0, bytes.length - 30));
  await new Promise((r) => setTimeout(r, 50));
  s.socket.write(bytes.subarray(bytes.length - 30));
  await waitFor('the pointer at 300,400', async () => { const p = await xState(); return p.x === 300 && p.y === 400; });
  s.send(T.stop);
  assert.equal(await s.exit(), 0);
});
