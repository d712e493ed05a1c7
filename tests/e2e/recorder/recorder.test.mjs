// End-to-end tests of app.pelorin.recorder against a private sound server
// (started by tests/stages/72-recorder-e2e.sh): null sinks "speakers",
// "headphones" and "room", the default source being room's monitor (the
// "microphone") and the default sink "speakers" (the computer's sound).
// Speech fixtures are made with espeak-ng and sox by the stage script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';

import { startPulse, startRefusingPulse, stopPulse } from '../lib/private_pulse.mjs';
import { waitFor } from '../lib/wait.mjs';

const RECORDER = process.env.PELORIN_RECORDER;
const FIX = process.env.PELORIN_RECORDER_FIXTURES;
const fixture = (name) => path.join(FIX, name);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function pactl(...args) {
  const r = spawnSync('pactl', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `pactl ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The source each recording stream of process `pid` reads, by stream name.
function recordedSources(pid) {
  const sources = JSON.parse(pactl('-f', 'json', 'list', 'sources'));
  const out = {};
  for (const o of JSON.parse(pactl('-f', 'json', 'list', 'source-outputs'))) {
    if (o.properties['application.process.id'] !== String(pid)) continue;
    out[o.properties['media.name']] = sources.find((s) => s.index === o.source)?.name;
  }
  return out;
}

function play(sink, file) {
  return new Promise((resolve, reject) => {
    const p = spawn('paplay', ['-d', sink, file], { stdio: 'ignore' });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay ${file} to ${sink}: ${code}`))));
  });
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-recorder-'));
}

// Starts the recorder with `args`, through the wrapping command `via` when given.
function startRecorder(args, via = []) {
  const [file, ...rest] = [...via, RECORDER, ...args];
  const child = spawn(file, rest, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, exited };
}

function readStatus(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'status.json'), 'utf8'));
  } catch {
    return null;
  }
}

// How long the recorder may take to open, report and close its captures, and
// how often to look (a look may ask the sound server twice).
const WAIT_MS = 15000;
const POLL_MS = 100;

async function exitWithin(rec, ms) {
  const result = await Promise.race([rec.exited, sleep(ms).then(() => null)]);
  if (!result) {
    rec.child.kill('SIGKILL');
    throw new Error(`the recorder did not end within ${ms} ms`);
  }
  return result;
}

// The pieces of a folder: name, source, start (ms), samples (16-bit, 16 kHz mono).
function pieces(dir) {
  return fs
    .readdirSync(dir)
    .filter((n) => n.endsWith('.wav'))
    .sort()
    .map((name) => {
      const bytes = fs.readFileSync(path.join(dir, name));
      assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
      assert.equal(bytes.readUInt32LE(24), 16000, `${name} rate`);
      assert.equal(bytes.readUInt16LE(22), 1, `${name} channels`);
      const n = bytes.readUInt32LE(40) / 2;
      const samples = new Int16Array(n);
      for (let i = 0; i < n; i++) samples[i] = bytes.readInt16LE(44 + 2 * i);
      const [, source, start] = /^(mic|sys)-(\d{9,})\.wav$/.exec(name);
      const mode = fs.statSync(path.join(dir, name)).mode & 0o777;
      return { name, source, startMs: Number(start), samples, mode };
    });
}

function rms(samples, from, count) {
  let sum = 0;
  const end = Math.min(samples.length, from + count);
  for (let i = from; i < end; i++) sum += (samples[i] / 32768) ** 2;
  return end > from ? Math.sqrt(sum / (end - from)) : 0;
}

// Milliseconds from the piece's start to its first 20 ms of speech.
function onsetMs(samples) {
  for (let i = 0; i + 320 <= samples.length; i += 160) if (rms(samples, i, 320) > 0.006) return i / 16;
  return -1;
}

const seconds = (p) => p.samples.length / 16000;

// Checks that a piece holds one stretch of speech cut at the pauses around it:
// a lead-in of 0.5 to 1 s, plus up to one delivery (0.2 s, more on a busy
// machine) in which the speech began; a quiet tail.
function assertCutAroundSpeech(p) {
  const onset = onsetMs(p.samples);
  assert.ok(onset >= 400 && onset <= 1500, `${p.name}: speech begins ${onset} ms into the piece`);
  assert.ok(rms(p.samples, p.samples.length - 4800, 4800) < 0.006, `${p.name}: ends in a pause`);
  assert.equal(p.mode, 0o600, `${p.name} mode`);
}

test('speech on the microphone and on the computer sound gives pieces that follow the speech', async () => {
  const dir = tempDir();
  const rec = startRecorder(['--out', dir]);
  await waitFor('both captures on', () => {
    const s = readStatus(dir);
    return s && s.mic === 'on' && s.system === 'on' && s;
  }, WAIT_MS, POLL_MS);
  // mic-talk: 1 s pause, group 1, 3 s pause, group 2, 3 s pause; sys-talk: 2 s pause, one group, 3 s pause.
  await Promise.all([play('room', fixture('mic-talk.wav')), play('speakers', fixture('sys-talk.wav'))]);
  await sleep(800);
  fs.writeFileSync(path.join(dir, 'stop'), '');
  const { code } = await exitWithin(rec, 5000);
  assert.equal(code, 0);

  const all = pieces(dir);
  const mic = all.filter((p) => p.source === 'mic');
  const sys = all.filter((p) => p.source === 'sys');
  assert.equal(mic.length, 2, `mic pieces: ${mic.map((p) => p.name)}`);
  assert.equal(sys.length, 1, `sys pieces: ${sys.map((p) => p.name)}`);
  for (const p of all) {
    assertCutAroundSpeech(p);
    assert.ok(seconds(p) > 10 && seconds(p) < 13, `${p.name} lasts ${seconds(p)} s`);
  }
  // The second mic group begins 1 s pause + group 1 + 3 s after the first.
  const expectedGap = Number(fs.readFileSync(fixture('mic-gap-ms'), 'utf8'));
  const gap = mic[1].startMs + onsetMs(mic[1].samples) - (mic[0].startMs + onsetMs(mic[0].samples));
  assert.ok(Math.abs(gap - expectedGap) < 400, `speech onsets ${gap} ms apart, expected ${expectedGap}`);

  const final = readStatus(dir);
  assert.equal(final.done, true);
  assert.equal(final.pieces, 3);
  assert.equal(final.micHeard, true);
  assert.equal(final.systemHeard, true);
  assert.equal(fs.statSync(path.join(dir, 'status.json')).mode & 0o777, 0o600);
  assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith('.')), []);
  fs.rmSync(dir, { recursive: true });
});

test('a change of the default output mid-speech keeps the computer sound recorded', async () => {
  const dir = tempDir();
  const rec = startRecorder(['--out', dir, '--no-mic']);
  try {
    await waitFor('system capture on', () => readStatus(dir)?.system === 'on', WAIT_MS, POLL_MS);
    await play('speakers', fixture('half1.wav'));
    pactl('set-default-sink', 'headphones');
    await sleep(1000);
    await play('headphones', fixture('half2.wav'));
    await sleep(800);
    fs.writeFileSync(path.join(dir, 'stop'), '');
    assert.equal((await exitWithin(rec, 5000)).code, 0);
  } finally {
    pactl('set-default-sink', 'speakers');
  }
  const final = readStatus(dir);
  const moves = final.systemEvents.filter((e) => e.reason === 'output-device');
  assert.equal(moves.length, 1, JSON.stringify(final.systemEvents));
  assert.equal(moves[0].ok, true);
  assert.notEqual(moves[0].from.id, moves[0].to.id);
  assert.equal(moves[0].to.kind, 'virtual');
  assert.equal(final.system, 'on');
  const sys = pieces(dir).filter((p) => p.source === 'sys');
  assert.equal(sys.length, 1, sys.map((p) => p.name).join());
  // Both halves are in the piece: speech in its first and in its last seconds.
  const p = sys[0];
  const onset = onsetMs(p.samples);
  assert.ok(rms(p.samples, onset * 16 + 16000, 16000) > 0.01, 'speech before the change');
  assert.ok(rms(p.samples, p.samples.length - 3 * 16000, 16000) > 0.01, 'speech after the change');
  fs.rmSync(dir, { recursive: true });
});

test('each ending writes one final status and exits 0', async (t) => {
  await t.test('a stop file present at start ends at the first tick', async () => {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, 'stop'), '');
    const started = Date.now();
    const rec = startRecorder(['--out', dir, '--no-mic', '--no-system']);
    assert.equal((await exitWithin(rec, 5000)).code, 0);
    assert.ok(Date.now() - started >= 900);
    const s = readStatus(dir);
    assert.equal(s.done, true);
    assert.equal(s.mic, 'off');
    assert.equal(s.system, 'off');
    assert.deepEqual(s.systemEvents, []);
    fs.rmSync(dir, { recursive: true });
  });

  await t.test('SIGTERM twice: pending speech becomes the last piece, one final pass', async () => {
    const dir = tempDir();
    const rec = startRecorder(['--out', dir, '--no-system']);
    await waitFor('microphone on', () => readStatus(dir)?.mic === 'on', WAIT_MS, POLL_MS);
    await play('room', fixture('short.wav'));
    rec.child.kill('SIGTERM');
    rec.child.kill('SIGTERM');
    const { code, signal } = await exitWithin(rec, 5000);
    assert.equal(code, 0);
    assert.equal(signal, null);
    const s = readStatus(dir);
    assert.equal(s.done, true);
    assert.equal(s.pieces, 1);
    assert.equal(pieces(dir).filter((p) => p.source === 'mic').length, 1);
    fs.rmSync(dir, { recursive: true });
  });

  await t.test('SIGTERM during start-up, before the folder is made', async () => {
    const dir = path.join(tempDir(), 'out');
    // strace, as a detached tracer so that the recorder keeps its process id,
    // holds the recorder for 3 s as it makes its output folder, one of its
    // first steps; SIGTERM comes meanwhile.
    const rec = startRecorder(['--out', dir, '--no-mic', '--no-system'],
      ['strace', '-D', '-qq', '-o', '/dev/null', '-e', 'trace=mkdir,mkdirat',
        '-e', 'inject=mkdir,mkdirat:delay_enter=3000000:when=1']);
    const syscall = () => { try { return fs.readFileSync(`/proc/${rec.child.pid}/syscall`, 'utf8'); } catch { return ''; } };
    await waitFor('the recorder held as it makes its folder', () => /^(83|258) /.test(syscall()), WAIT_MS, POLL_MS);
    rec.child.kill('SIGTERM');
    const { code, signal, stderr } = await exitWithin(rec, 10000);
    assert.deepEqual([code, signal], [0, null], stderr);
    assert.equal(readStatus(dir)?.done, true);
    fs.rmSync(path.dirname(dir), { recursive: true });
  });

  await t.test('removing the folder ends the recording within a second or two', async () => {
    const parent = tempDir();
    const dir = path.join(parent, 'out');
    const rec = startRecorder(['--out', dir, '--no-mic', '--no-system']);
    await waitFor('first status', () => readStatus(dir), WAIT_MS, POLL_MS);
    fs.rmSync(dir, { recursive: true });
    assert.equal((await exitWithin(rec, 3000)).code, 0);
    assert.equal(fs.existsSync(dir), false);
    fs.rmSync(parent, { recursive: true });
  });
});

test('after the sound server restarts, the microphone and the computer sound are recorded again', async () => {
  const dir = tempDir();
  const rec = startRecorder(['--out', dir]);
  const both = { microphone: 'room.monitor', 'computer sound': 'speakers.monitor' };
  await waitFor('both captures open', () => isDeepStrictEqual(recordedSources(rec.child.pid), both), WAIT_MS, POLL_MS);
  stopPulse();
  await waitFor('the lost system capture reported', () => readStatus(dir)?.systemEvents.some((e) => !e.ok), WAIT_MS, POLL_MS);
  startPulse();
  await waitFor('both captures open again', () =>
    isDeepStrictEqual(recordedSources(rec.child.pid), both) && readStatus(dir)?.system === 'on', WAIT_MS, POLL_MS);
  await Promise.all([play('room', fixture('short.wav')), play('speakers', fixture('short.wav'))]);
  await sleep(800);
  fs.writeFileSync(path.join(dir, 'stop'), '');
  assert.equal((await exitWithin(rec, 5000)).code, 0);
  const final = readStatus(dir);
  assert.equal(final.mic, 'on');
  assert.equal(final.system, 'on');
  assert.deepEqual(pieces(dir).map((p) => p.source), ['mic', 'sys']);
  fs.rmSync(dir, { recursive: true });
});

test('a recorder started while no sound server runs records once one starts', async (t) => {
  const dir = tempDir();
  stopPulse();
  let rec;
  // A recorder that never connects would outlive a failed test.
  t.after(() => rec?.child.kill('SIGKILL'));
  try {
    rec = startRecorder(['--out', dir]);
    // Nothing was refused: the microphone waits for a server to answer, and no output is found without one.
    const waiting = await waitFor('the system capture found nothing', () => {
      const s = readStatus(dir);
      return s?.system === 'No sound output was found' && s;
    }, WAIT_MS, POLL_MS);
    assert.deepEqual([waiting.mic, waiting.micAccess], ['waiting', 'asking']);
  } finally {
    startPulse();
  }
  const both = { microphone: 'room.monitor', 'computer sound': 'speakers.monitor' };
  const on = await waitFor('both captures open', () => {
    const s = readStatus(dir);
    return isDeepStrictEqual(recordedSources(rec.child.pid), both) && s?.system === 'on' && s.mic === 'on' && s;
  }, WAIT_MS, POLL_MS);
  assert.equal(on.micAccess, 'granted');
  await Promise.all([play('room', fixture('short.wav')), play('speakers', fixture('short.wav'))]);
  await sleep(800);
  fs.writeFileSync(path.join(dir, 'stop'), '');
  assert.equal((await exitWithin(rec, 5000)).code, 0);
  assert.deepEqual(pieces(dir).map((p) => p.source), ['mic', 'sys']);
  fs.rmSync(dir, { recursive: true });
});

test('a sound server that refuses the recorder: the microphone shows "denied"', async (t) => {
  const refusing = await startRefusingPulse();
  t.after(refusing.stop);
  const dir = tempDir();
  const child = spawn(RECORDER, ['--out', dir], { env: refusing.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  t.after(() => child.kill('SIGKILL'));
  const status = await waitFor('the system capture found nothing', () => {
    const s = readStatus(dir);
    return s?.system === 'No sound output was found' && s;
  }, WAIT_MS, POLL_MS);
  assert.deepEqual([status.mic, status.micAccess], ['denied', 'denied']);
  fs.writeFileSync(path.join(dir, 'stop'), '');
  assert.equal(await exited, 0);
  fs.rmSync(dir, { recursive: true });
});

test('file mode cuts a 48 kHz stereo file like its 16 kHz mono twin', () => {
  const run = (args) => spawnSync(RECORDER, args, { encoding: 'utf8' });
  const a = tempDir();
  const b = tempDir();
  const stereo = run(['--from', fixture('mic-talk-48k-stereo.wav'), '--out', a, '--as-mic']);
  const mono = run(['--from', fixture('mic-talk-16k-mono.wav'), '--out', b, '--as-mic']);
  assert.equal(stereo.status, 0, stereo.stderr);
  assert.equal(mono.status, 0, mono.stderr);
  assert.equal(mono.stdout, '{"pieces":2}\n');
  assert.equal(stereo.stdout, mono.stdout);
  const pa = pieces(a);
  const pb = pieces(b);
  assert.equal(pa.length, pb.length);
  for (let i = 0; i < pa.length; i++) {
    assert.equal(pa[i].source, 'mic');
    assert.ok(Math.abs(pa[i].startMs - pb[i].startMs) <= 10, `${pa[i].name} vs ${pb[i].name}`);
    assert.ok(Math.abs(pa[i].samples.length - pb[i].samples.length) <= 1600, `${pa[i].name} length`);
  }
  // The file's own positions name the pieces: the first speech begins at 1 s,
  // and the piece 0.5 to 1 s earlier (the lead-in), in steps of 256 ms blocks.
  assert.ok(pb[0].startMs >= 0 && pb[0].startMs <= 600, pb[0].name);

  const none = tempDir();
  const noPieces = run(['--from', fixture('mic-talk-16k-mono.wav'), '--out', none, '--no-pieces']);
  assert.equal(noPieces.stdout, '{"pieces":0}\n');
  assert.deepEqual(fs.readdirSync(none), []);

  const broken = path.join(none, 'broken.wav');
  fs.writeFileSync(broken, 'RIFF but not really a sound file');
  const bad = run(['--from', broken, '--out', none]);
  assert.notEqual(bad.status, 0);
  assert.equal(bad.stdout, '');

  const usage = run(['--no-mic', '--out']);
  assert.equal(usage.status, 2);
  assert.equal(usage.stderr,
    'usage: --out <folder> [--from file.wav] [--no-mic] [--no-system] [--no-pieces] [--simulate-stale <s>]\n');
  for (const d of [a, b, none]) fs.rmSync(d, { recursive: true });
});
