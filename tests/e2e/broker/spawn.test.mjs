// What a spawned child finds: its environment, working directory and size,
// and, through the probe, its session, terminal, termios, signal state and
// descriptors. The broker itself is started with signals ignored and blocked
// so that a child inheriting them would show it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { probePath, startBroker, tempDir } from './lib/broker.mjs';
import { connect, startWithClient } from './lib/client.mjs';

let broker;
let client;
before(async () => ({ broker, client } = await startWithClient({ wrap: [probePath(), 'exec-masked'], env: { B: 'from-broker', X_KEEP: 'kept' } })));
after(() => broker.stop());

let serial = 0;
// Runs a program on a pty to its end; returns its output and exit message.
async function run(request) {
  const id = request.id ?? `run${serial++}`;
  const from = client.count;
  await client.spawn({ ...request, id });
  const exit = await client.waitForExit(id, { from });
  // Output is subscribed by attaching before any output can come: the
  // programs here wait for a line of input first when they print anything.
  return { exit: exit.msg, output: client.output(id, from) };
}

// Starts a program that reads one line before it does anything, attaches,
// releases it and returns its output up to its exit.
async function runAttached(request) {
  const id = request.id ?? `run${serial++}`;
  await client.spawn({ ...request, id, file: 'sh', args: ['-c', `read go; exec "$0" "$@"`, request.file, ...(request.args ?? [])] });
  const snapshot = await client.attach(id);
  client.send({ t: 'input', id, d: '\r' });
  const exit = await client.waitForExit(id, { from: snapshot.index });
  const output = client.output(id, snapshot.index).replace(/^\r\n/, '');
  return { exit: exit.msg, output, id };
}

test('the child gets the broker environment merged with the request env, TERM and COLORTERM forced, LH_BROKER_PORT never', async () => {
  const { exit, output } = await runAttached({
    file: 'env',
    env: { A: '1', B: null, C: 5, D: { x: 1 }, E: '', F: true, TERM: 'dumb', COLORTERM: 'no', LH_BROKER_PORT: '9' },
  });
  assert.equal(exit.code, 0);
  const vars = new Map(output.split('\r\n').filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  assert.deepEqual(
    ['A', 'C', 'D', 'E', 'F', 'TERM', 'COLORTERM', 'X_KEEP'].map((k) => vars.get(k)),
    ['1', '5', '{"x":1}', '', 'true', 'xterm-256color', 'truecolor', 'kept'],
  );
  assert.equal(vars.has('B'), false, 'B was not removed');
  assert.equal(vars.has('LH_BROKER_PORT'), false, 'LH_BROKER_PORT reached the child');
  assert.ok(vars.get('PATH'), 'PATH was not inherited');
});

test('the child runs on a terminal it controls, with the fixed termios, clean signal state and only descriptors 0-2', async () => {
  const dir = tempDir();
  const { exit, output } = await runAttached({ file: probePath(), args: ['report'], cwd: dir, cols: 100, rows: 40 });
  assert.equal(exit.code, 0, output);
  const r = JSON.parse(output.trim());
  assert.equal(r.sid, r.pid, 'not a session leader');
  assert.equal(r.pgrp, r.pid);
  assert.equal(r.tcpgrp, r.pid, 'not the foreground group of its terminal');
  assert.equal(r.devTty, true, 'no controlling terminal');
  assert.match(r.ttys[0], /^\/dev\/pts\/\d+$/);
  assert.deepEqual(r.ttys, [r.ttys[0], r.ttys[0], r.ttys[0]]);

  assert.deepEqual(r.iflag.sort(), ['BRKINT', 'ICRNL', 'IMAXBEL', 'IUTF8', 'IXANY', 'IXON']);
  assert.deepEqual(r.oflag.sort(), ['ONLCR', 'OPOST']);
  assert.equal(r.csize8, true);
  assert.deepEqual(r.cflag.sort(), ['CREAD', 'HUPCL']);
  assert.deepEqual(r.lflag.sort(), ['ECHO', 'ECHOCTL', 'ECHOE', 'ECHOK', 'ECHOKE', 'ICANON', 'IEXTEN', 'ISIG']);
  assert.deepEqual([r.iflagOther, r.oflagOther, r.cflagOther, r.lflagOther], [0, 0, 0, 0]);
  assert.deepEqual(r.cc, {
    VINTR: 0x03, VQUIT: 0x1c, VERASE: 0x7f, VKILL: 0x15, VEOF: 0x04, VTIME: 0, VMIN: 1, VSWTC: 0, VSTART: 0x11,
    VSTOP: 0x13, VSUSP: 0x1a, VEOL: 0, VREPRINT: 0x12, VDISCARD: 0x0f, VWERASE: 0x17, VLNEXT: 0x16, VEOL2: 0,
  });
  assert.deepEqual([r.ispeed, r.ospeed], [38400, 38400]);
  assert.deepEqual([r.cols, r.rows], [100, 40]);

  assert.deepEqual(r.blocked, [], 'signals blocked in the child');
  assert.deepEqual(r.notDefault, [], 'signals not at their default disposition');
  assert.deepEqual(r.fds, [0, 1, 2], 'descriptors leaked into the child');
  assert.equal(r.cwd, dir);
});

test('spawn sizes are clamped and defaulted, and the child sees the same size as the list', async () => {
  const cases = [
    [{ cols: 0, rows: 0 }, [120, 32]],
    [{ cols: -5, rows: 3 }, [20, 5]],
    [{ cols: 10.9 }, [20, 32]],
    [{ cols: 100.7, rows: 40 }, [100, 40]],
    [{ cols: 99999, rows: 99999 }, [2000, 1000]],
    [{ cols: '80', rows: '24' }, [120, 32]],
  ];
  await Promise.all(
    cases.map(async ([size, expected], i) => {
      const id = `size${i}`;
      const { output } = await runAttached({ id, file: probePath(), args: ['report'], ...size });
      const r = JSON.parse(output.trim());
      assert.deepEqual([r.cols, r.rows], expected, JSON.stringify(size));
      const entry = await client.entry(id);
      assert.deepEqual([entry.cols, entry.rows], expected);
    }),
  );
});

test('the working directory is cwd when it is a non-empty string, else HOME; the list shows cwd as sent', async () => {
  const dir = tempDir();
  const cases = [
    [dir, dir],
    ['', broker.home],
    [5, broker.home],
    [undefined, broker.home],
  ];
  for (const [cwd, expected] of cases) {
    const request = { file: 'pwd', args: ['-P'] };
    if (cwd !== undefined) request.cwd = cwd;
    const { output, id } = await runAttached(request);
    assert.equal(output, `${expected}\r\n`, `cwd ${JSON.stringify(cwd)}`);
    const entry = await client.entry(id);
    assert.equal(Object.hasOwn(entry, 'cwd'), cwd !== undefined);
    if (cwd !== undefined) assert.deepEqual(entry.cwd, cwd);
  }
});

test('a missing program or working directory is spawned and then exits with code 1', async () => {
  const missing = await run({ file: 'pelorin-no-such-program' });
  assert.deepEqual(missing.exit, { t: 'exit', id: missing.exit.id, code: 1, signal: 0 });
  const gone = path.join(tempDir(), 'gone');
  const badCwd = await run({ file: 'true', cwd: gone });
  assert.deepEqual([badCwd.exit.code, badCwd.exit.signal], [1, 0]);
  assert.equal(fs.existsSync(gone), false);
});

test('without a usable cwd the child starts in "/" when HOME is unset, and in the broker\'s own directory when HOME is empty', async () => {
  const cases = [
    [null, () => '/'],
    ['', (b) => b.home],
  ];
  for (const [home, directoryOf] of cases) {
    const other = await startBroker({ env: { HOME: home } });
    try {
      const c = await connect(other);
      await c.spawn({ id: 'pwd', file: 'sh', args: ['-c', 'read go; exec pwd -P'] });
      const snapshot = await c.attach('pwd');
      c.send({ t: 'input', id: 'pwd', d: '\r' });
      const exit = await c.waitForExit('pwd');
      assert.equal(exit.msg.code, 0);
      assert.equal(c.output('pwd', snapshot.index), `\r\n${directoryOf(other)}\r\n`, `HOME ${JSON.stringify(home)}`);
      c.close();
    } finally {
      await other.stop();
    }
  }
});
