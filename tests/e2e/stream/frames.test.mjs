// Stream mode's frames against a real X server: a configuration and credits
// give JPEG and H.264 frames that decode (libjpeg-turbo, libavcodec) to the
// screen's pixels, key frames come on request, a window-mode stream follows
// the GTK fixture as it moves, and frame headers carry the input numbers; at
// the default rate a still page of text is clear within a second, and the
// bit rate holds on a screen that changes at the frame rate and is used on one
// that changes slower.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { clientArea, waitFor, sleep } from '../remote/lib.mjs';
import { collectJsonLines } from '../lib/json_lines.mjs';
import { T, connect, fixtureWindow, setAccessibility } from './starter.mjs';

const release = process.env.PELORIN_RELEASE;
const frameCheck = path.join(release, 'helpers', 'remote', 'pelorin-stream-frame-check');
const painter = path.join(release, 'helpers', 'remote', 'pelorin-stream-painter');
const W = 1920, H = 1080;

// Input is taken only while the session's accessibility is on.
before(() => setAccessibility(true));

// A frame message's header and media.
function parseFrame(f) {
  const len = f.payload.readUInt16BE(0);
  return { header: JSON.parse(f.payload.subarray(2, 2 + len).toString('utf8')), media: f.payload.subarray(2 + len) };
}

// Decodes the media in order; compares the last picture with the screen.
function check(t, codec, medias, args = []) {
  const dir = fs.mkdtempSync(path.join(path.dirname(frameCheck), '.frames-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = medias.map((m, i) => {
    const file = path.join(dir, `${i}.${codec}`);
    fs.writeFileSync(file, m);
    return file;
  });
  return JSON.parse(execFileSync(frameCheck, [codec, ...args, ...files], { encoding: 'utf8' }));
}

test('configuration and credits give JPEG and H.264 frames that decode to the screen', async (t) => {
  const { win } = await fixtureWindow(t);
  const windowRect = ['--compare', [win.x, win.y, win.w, win.h].map(Math.round).join(',')];
  const s = await connect(t);
  s.send(T.credit, { n: 1 });
  await sleep(1500);
  assert.equal(s.frames.filter((f) => f.type === T.frame).length, 0, 'no frame before a configuration');

  s.send(T.config, { codec: 'jpeg', width: W, height: H, kbps: 20000 });
  const jpeg = parseFrame(await s.next(T.frame));
  assert.deepEqual(Object.keys(jpeg.header).sort(), ['c', 'd', 'dirty', 'h', 'in', 'k', 'ts', 'w']);
  assert.equal(jpeg.header.c, 'jpeg');
  assert.equal(jpeg.header.k, true);
  assert.deepEqual([jpeg.header.w, jpeg.header.h], [W, H]);
  assert.ok(Math.abs(jpeg.header.ts - Date.now()) < 60000, `ts ${jpeg.header.ts}`);
  const pj = check(t, 'jpeg', [jpeg.media], ['--compare', `0,0,${W},${H}`]);
  assert.deepEqual([pj.w, pj.h], [W, H]);
  t.diagnostic(`JPEG mean error ${pj.error}`);
  assert.ok(pj.error < 3, `JPEG differs from the screen by ${pj.error} on average`);
  // Where the picture has detail: the fixture window (colour block, entries, text).
  const pjw = check(t, 'jpeg', [jpeg.media], windowRect);
  t.diagnostic(`JPEG mean error over the window ${pjw.error}`);
  assert.ok(pjw.error < 5, `JPEG differs from the window by ${pjw.error} on average`);

  // A codec change alone does not restart the capture: a key frame is asked for.
  s.send(T.config, { codec: 'h264' });
  s.send(T.keyframe);
  s.send(T.credit, { n: 1 });
  const key = parseFrame(await s.next(T.frame, (f) => parseFrame(f).header.c === 'h264'));
  assert.equal(key.header.k, true);
  const ph = check(t, 'h264', [key.media], ['--compare', `0,0,${W},${H}`]);
  assert.deepEqual([ph.w, ph.h], [W, H]);
  t.diagnostic(`H.264 mean error ${ph.error}`);
  assert.ok(ph.error < 3, `H.264 differs from the screen by ${ph.error} on average`);
  const phw = check(t, 'h264', [key.media], windowRect);
  t.diagnostic(`H.264 mean error over the window ${phw.error}`);
  assert.ok(phw.error < 5, `H.264 differs from the window by ${phw.error} on average`);
  s.send(T.stop);
  assert.equal(await s.exit(), 0);
});

test('no frame without a credit, a key frame on request, and the input numbers in the headers', async (t) => {
  await fixtureWindow(t);
  const s = await connect(t);
  s.send(T.config, { codec: 'h264', width: 960, height: 540 });
  await sleep(1000);
  assert.equal(s.frames.filter((f) => f.type === T.frame).length, 0, 'no frame without a credit');
  s.send(T.credit, { n: 1 });
  const first = parseFrame(await s.next(T.frame));
  assert.equal(first.header.k, true, 'the first frame of a capture is a key frame');
  const units = [first.media];

  // Inputs 5, 3 and 7 change the screen (the pointer moves); the next frame shows input 7 and is no key frame.
  for (const [n, x] of [[5, 0.2], [3, 0.3], [7, 0.4]]) s.input({ t: 'move', x, y: 0.5, n });
  const next = await waitFor('a frame made after input 7', async () => {
    s.send(T.credit, { n: 1 });
    const f = await s.next(T.frame, () => true, 5000).catch(() => null);
    if (!f) return null;
    const parsed = parseFrame(f);
    units.push(parsed.media);
    return parsed.header.in === 7 ? parsed : null;
  }, 30000);
  assert.equal(next.header.k, false);

  s.send(T.keyframe);
  s.send(T.credit, { n: 1 });
  const asked = parseFrame(await s.next(T.frame));
  assert.equal(asked.header.k, true, 'a key frame on request, on an unchanged screen');
  units.push(asked.media);
  const decoded = check(t, 'h264', units);
  assert.deepEqual([decoded.w, decoded.h, decoded.pictures], [960, 540, units.length]);
  s.socket.end();
  assert.equal(await s.exit(), 0);
});

test('a window-mode stream shows the fixture window and follows it as it moves', async (t) => {
  const { win } = await fixtureWindow(t);
  // The stream shows what a capture of the window shows: its client area, without the frame.
  const client = clientArea(win.id);
  const s = await connect(t);
  s.send(T.config, { app: win.bundle, codec: 'jpeg', width: 640, height: 480 });
  s.send(T.credit, { n: 8 });
  const first = parseFrame(await s.next(T.frame));
  assert.deepEqual(Object.keys(first.header).sort(), ['c', 'd', 'dirty', 'fit', 'h', 'in', 'k', 'secure', 'ts', 'w', 'win']);
  assert.deepEqual(first.header.win, [client.x, client.y, client.w, client.h]);
  assert.equal(first.header.secure, false);
  const [fx, fy, fw, fh] = first.header.fit;
  // The fixture's red block fills the top left of its window.
  const probe = [Math.round(fx + (40 / client.w) * fw), Math.round(fy + (30 / client.h) * fh)];
  const p = check(t, 'jpeg', [first.media], ['--probe', probe.join(',')]);
  const [r, g, b] = p.probe;
  assert.ok(Math.abs(r - 220) < 30 && Math.abs(g - 30) < 30 && Math.abs(b - 40) < 30, `probe ${p.probe}`);

  const id = execFileSync('xdotool', ['search', '--name', '^Remote fixture$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['windowmove', id, String(win.x + 300), String(win.y + 200)]);
  const moved = await waitFor('a frame of the moved window', async () => {
    s.send(T.credit, { n: 1 });
    const f = await s.next(T.frame, () => true, 5000).catch(() => null);
    return f && parseFrame(f).header.win[0] !== client.x ? parseFrame(f) : null;
  }, 20000);
  // The window manager may keep the frame's own offset; the move itself shows in full.
  const dx = moved.header.win[0] - client.x, dy = moved.header.win[1] - client.y;
  assert.ok(Math.abs(dx - 300) <= 40 && Math.abs(dy - 200) <= 40, JSON.stringify(moved.header.win));
  s.send(T.stop);
  assert.equal(await s.exit(), 0);
});

// The whole screen painted (pelorin-stream-painter text, or noise every `ms`), until the test ends.
async function paint(t, ...args) {
  const child = spawn(painter, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  const lines = collectJsonLines(child.stdout);
  await waitFor('the painted screen', () => lines.some((l) => l.ready), 15000);
}

// The frames of a stream, credits handed back as they arrive, for `ms` after the first: [{ at, frame }].
async function framesFor(s, ms) {
  s.send(T.credit, { n: 8 });
  const first = await s.next(T.frame);
  const got = [{ at: Date.now(), frame: parseFrame(first) }];
  const end = got[0].at + ms;
  s.send(T.credit, { n: 1 });
  for (;;) {
    const f = await s.next(T.frame, () => true, Math.max(1, end - Date.now())).catch(() => null);
    if (!f || Date.now() > end) return got;
    got.push({ at: Date.now(), frame: parseFrame(f) });
    s.send(T.credit, { n: 1 });
  }
}

test('at the default rate a still page of text is clear within a second', async (t) => {
  await paint(t, 'text');
  const s = await connect(t);
  // The screen's own size, so that the picture compares with it pixel for pixel; rate and frame rate as they come.
  s.send(T.config, { width: W, height: H });
  const got = await framesFor(s, 1000);
  assert.equal(got[0].frame.header.k, true);
  const sizes = got.map((g) => g.frame.media.length);
  const p = check(t, 'h264', got.map((g) => g.frame.media), ['--compare', `0,0,${W},${H}`]);
  t.diagnostic(`${got.length} frame(s) of ${sizes.join(', ')} bytes, mean error ${p.error}`);
  assert.ok(p.error < 4, `the text differs from the screen by ${p.error} on average`);
  s.send(T.stop);
  assert.equal(await s.exit(), 0);
});

test('the bit rate holds on a screen changing at the frame rate and is used on one changing slower', async (t) => {
  const seconds = 6;
  // [what the screen does, bit rate asked, the least share of it the frames must use]
  for (const [period, kbps, least] of [[50, 2000, 0], [500, 300, 0.5]]) {
    await t.test(`noise every ${period} ms at ${kbps} kbit/s`, async (t) => {
      await paint(t, 'noise', String(period));
      const s = await connect(t);
      s.send(T.config, { kbps });
      const got = await framesFor(s, seconds * 1000);
      const kbit = got.reduce((sum, g) => sum + g.frame.media.length, 0) * 8 / 1000;
      t.diagnostic(`${got.length} frames, ${(kbit / seconds).toFixed(0)} kbit/s of ${kbps}`);
      // Within the rate, but for the rate buffer (a second of it) at the start
      // and x264's misses (it sizes a frame by estimate before making it).
      assert.ok(kbit <= kbps * (seconds + 1) * 1.05, `${kbit} kbit in ${seconds} s at ${kbps} kbit/s`);
      assert.ok(kbit / seconds >= least * kbps, `${(kbit / seconds).toFixed(0)} kbit/s of ${kbps} used`);
      s.send(T.stop);
      assert.equal(await s.exit(), 0);
    });
  }
});
