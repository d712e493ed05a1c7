// Stream mode's session against a real X server with a window manager: the
// token file, the hello, remote input into the GTK fixture, the clipboard
// both ways through another X client (xclip), and every ending with its exit
// status and nothing left held down.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { waitFor } from '../remote/lib.mjs';
import { Starter, T, connect, fixtureWindow, frame, xState } from './starter.mjs';

const W = 1920, H = 1080;
const at = (px, py) => ({ x: px / (W - 1), y: py / (H - 1) });

function nothingHeld() {
  const state = xState();
  return state.keys.length === 0 && state.buttons === 0 ? state : null;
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
  await waitFor('the pointer at 480,540', () => { const p = xState(); return p.x === 480 && p.y === 540; });

  // A click on the colour block (above the focused entry) brings the window forward without moving the focus.
  const block = at(win.x + 40, win.y + 30);
  s.input({ t: 'button', button: 'left', down: true, ...block, n: 2 });
  s.input({ t: 'button', button: 'left', down: false, ...block, n: 3 });
  const text = 'abc é 😀 z';
  s.input({ t: 'text', text, n: 4 });
  const lastText = () => {
    const changes = fixture.lines.filter((l) => l.entry === 'plain');
    return changes.length ? changes[changes.length - 1].text : '';
  };
  await waitFor('the typed text', () => lastText() === text, 15000);
  // Backspace as a key press and release by its virtual code, then a shifted letter as a combo.
  s.input({ t: 'key', vk: 51, down: true });
  s.input({ t: 'key', vk: 51, down: false });
  s.input({ t: 'combo', vk: 0, mods: ['shift'] });
  await waitFor('the edited text', () => lastText() === text.slice(0, -1) + 'A', 15000);
  // "cmd" is this desktop's shortcut key, Control: cmd+A selects all, and typing replaces it.
  s.input({ t: 'combo', vk: 0, mods: ['cmd'] });
  s.input({ t: 'text', text: 'done' });
  await waitFor('the replaced text', () => lastText() === 'done', 15000);
  assert.ok(await waitFor('nothing held', nothingHeld));
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

test('the clipboard round-trips both ways, and text that is not UTF-8 is still answered', async (t) => {
  const s = await connect(t);
  const xclipOut = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10000 });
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
  ['a frame length above 8 MiB', async (s) => s.socket.write(Buffer.from([0, 0x80, 0, 1, 16]))],
]) {
  test(`${name} ends with status 0 and releases held keys and buttons`, async (t) => {
    const s = await connect(t);
    s.input({ t: 'key', vk: 56, down: true });   // Shift
    s.input({ t: 'key', vk: 0, down: true });    // A
    s.input({ t: 'button', button: 'left', down: true, ...at(5, 5) });
    await waitFor('the keys and the button held', () => { const st = xState(); return st.keys.length >= 2 && st.buttons !== 0; });
    await ending(s);
    assert.equal(await s.exit(), 0);
    assert.ok(nothingHeld(), JSON.stringify(xState()));
  });
}

test('frames of the starter are cut whatever the read boundaries', async (t) => {
  const s = await connect(t);
  // Two inputs in one write, split in the middle of the second's header.
  const bytes = Buffer.concat([frame(T.input, { t: 'move', ...at(100, 200) }), frame(T.input, { t: 'move', ...at(300, 400) })]);
  s.socket.write(bytes.subarray(0, bytes.length - 30));
  await new Promise((r) => setTimeout(r, 50));
  s.socket.write(bytes.subarray(bytes.length - 30));
  await waitFor('the pointer at 300,400', () => { const p = xState(); return p.x === 300 && p.y === 400; });
  s.send(T.stop);
  assert.equal(await s.exit(), 0);
});
