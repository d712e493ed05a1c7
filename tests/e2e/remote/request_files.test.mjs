// The request and result files of "run" under attack: an old result must not
// outlive a start that hangs on its X server, nor a SIGTERM leave one; a
// request file that is no file or far too long is refused unread, a malformed
// request that may hold the unlock password does not stay on disk, and a start
// whose serving program is missing leaves neither behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { exited, helper, makeHome, sleep, startHelper } from './lib.mjs';

// An X server that accepts connections and never answers, under a display
// number no other server holds (its lock file is taken as X servers do).
async function silentXServer(t) {
  fs.mkdirSync('/tmp/.X11-unix', { recursive: true, mode: 0o1777 });
  for (let n = 600; n < 1000; n++) {
    const lock = `/tmp/.X${n}-lock`;
    const socket = `/tmp/.X11-unix/X${n}`;
    if (fs.existsSync(socket)) continue;
    try {
      fs.writeFileSync(lock, `${String(process.pid).padStart(10)}\n`, { flag: 'wx' });
    } catch {
      continue;
    }
    const connections = [];
    const server = net.createServer((c) => connections.push(c));
    await new Promise((resolve, reject) => server.listen(socket, resolve).on('error', reject));
    t.after(() => {
      for (const c of connections) c.destroy();
      server.close();
      fs.rmSync(socket, { force: true });
      fs.rmSync(lock, { force: true });
    });
    const connected = new Promise((resolve) => server.once('connection', resolve));
    return { display: `:${n}`, connected };
  }
  throw new Error('no free display number');
}

// Both programs that serve a run: "caps" the screen program, "windows" the full one.
test('an earlier result is gone while the helper waits on an X server that never answers, and SIGTERM ends it as its watchdog would', async (t) => {
  for (const op of ['caps', 'windows']) {
    const where = makeHome(t);
    const x = await silentXServer(t);
    const req = path.join(where.recorder, 'r.json');
    const out = path.join(where.recorder, 'r.out.json');
    fs.writeFileSync(req, JSON.stringify({ op }));
    fs.writeFileSync(out, '{"ok":true,"stale":true}');
    const child = startHelper(['run', '--in', req, '--out', out], where.home, { DISPLAY: x.display });
    t.after(() => child.kill('SIGKILL'));
    await x.connected;
    assert.equal(child.exitCode, null, `${op}: the helper still waits for the server`);
    assert.ok(!fs.existsSync(out), `${op}: the old result is gone`);
    child.kill('SIGTERM');
    assert.equal(await exited(child), 3, op);
    assert.ok(!fs.existsSync(out), `${op}: nothing is written`);
  }
});

// Runs the helper and reads its result; a helper that has not ended within
// `boundMs` (which a blocked read would reach) fails the test.
async function runBounded(t, where, req, out, boundMs = 20000) {
  const child = startHelper(['run', '--in', req, '--out', out], where.home);
  t.after(() => child.kill('SIGKILL'));
  const code = await Promise.race([exited(child), sleep(boundMs).then(() => 'still running')]);
  assert.equal(code, 0);
  return JSON.parse(fs.readFileSync(out, 'utf8'));
}

test('a request that is a FIFO or longer than a few MiB is a bad request, and stays', async (t) => {
  const where = makeHome(t);
  const out = path.join(where.recorder, 'r.out.json');
  const fifo = path.join(where.recorder, 'fifo.json');
  execFileSync('mkfifo', [fifo]);  // nobody ever writes to it
  assert.deepEqual(await runBounded(t, where, fifo, out), { ok: false, error: 'bad request' });

  const long = path.join(where.recorder, 'long.json');
  fs.writeFileSync(long, JSON.stringify({ op: 'caps', pad: 'x'.repeat(5 << 20) }));
  assert.deepEqual(await runBounded(t, where, long, out), { ok: false, error: 'bad request' });
  assert.ok(fs.existsSync(long));
});

test('a malformed request that may hold the unlock password is deleted; others stay', async (t) => {
  const where = makeHome(t);
  const out = path.join(where.recorder, 'r.out.json');
  const cases = [
    ['escaped.json', '{"op":"unl\\u006fck","text":"hunter2"', false],
    ['plain.json', '{"op":"caps"', true],
  ];
  for (const [name, text, stays] of cases) {
    const req = path.join(where.recorder, name);
    fs.writeFileSync(req, text);
    assert.deepEqual(await runBounded(t, where, req, out), { ok: false, error: 'bad request' }, name);
    assert.equal(fs.existsSync(req), stays, name);
  }
});

test('a start whose serving program is missing or not executable fails aloud and leaves no result or password', async (t) => {
  const where = makeHome(t);
  const bundle = path.join(where.home, 'Pelorin (control).app');
  execFileSync('cp', ['-a', path.dirname(path.dirname(path.dirname(helper))), bundle]);
  const start = path.join(bundle, 'Contents', 'MacOS', path.basename(helper));
  const helpers = path.join(bundle, 'Contents', 'Helpers');
  const out = path.join(where.recorder, 'r.out.json');
  const cases = [
    // [case, what breaks the bundle, the request, whether its file stays, the program that cannot run]
    ['full program missing', () => fs.rmSync(path.join(helpers, 'app.pelorin.control-full')),
      '{"op":"unlock","text":"hunter2"}', false, 'app.pelorin.control-full'],
    ['full program missing, broken unlock', () => {}, '{"op":"unlock","text":"hunter2"', false, 'app.pelorin.control-full'],
    ['full program missing, broken request', () => {}, '{"op":"click"', true, 'app.pelorin.control-full'],
    ['screen program not executable', () => fs.chmodSync(path.join(helpers, 'app.pelorin.control-screen'), 0o644),
      '{"op":"caps"}', false, 'app.pelorin.control-screen'],
  ];
  for (const [name, breakIt, text, stays, program] of cases) {
    breakIt();
    const req = path.join(where.recorder, 'r.json');
    fs.writeFileSync(req, text);
    fs.writeFileSync(out, '{"ok":true,"stale":true}');
    const child = spawn(start, ['run', '--in', req, '--out', out], { env: { ...process.env, HOME: where.home }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    assert.equal(await new Promise((resolve) => child.on('close', resolve)), 1, name);
    assert.match(stderr, new RegExp(`cannot run ${program.replaceAll('.', '\\.')}`), name);
    assert.ok(!fs.existsSync(out), `${name}: the old result is gone`);
    assert.equal(fs.existsSync(req), stays, name);
    fs.rmSync(req, { force: true });
  }
});
