// Data through a pty: input and echo, Ctrl-C, UTF-8 split across writes,
// output that must arrive before the exit, subscriptions, and resizes that
// reach the child as SIGWINCH.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { probePath } from './lib/broker.mjs';
import { connect, startWithClient } from './lib/client.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { poll, sleep, until } from './lib/wait.mjs';

let broker;
let client;
before(async () => ({ broker, client } = await startWithClient()));
after(() => broker.stop());

test('input reaches the child and its echo comes back as data; lastInputAt follows input', async () => {
  await client.spawn({ id: 'cat', file: 'cat' });
  const snapshot = await client.attach('cat');
  const before = Date.now();
  client.send({ t: 'input', id: 'cat', d: 'héllo wörld €\r' });
  await client.waitForOutput('cat', 'héllo wörld €\r\nhéllo wörld €\r\n', { from: snapshot.index });
  const entry = await client.entry('cat');
  assert.ok(entry.lastInputAt >= before, `lastInputAt ${entry.lastInputAt} < ${before}`);
  assert.ok(entry.lastOutputAt >= before);
  client.send({ t: 'input', id: 'cat', d: '\x04' });
  const exit = await client.waitForExit('cat');
  assert.equal(exit.text, '{"t":"exit","id":"cat","code":0,"signal":0}');
});

test('Ctrl-C interrupts the foreground program: it ends with signal 2', async () => {
  await client.spawn({ id: 'cc', file: 'sh', args: ['-c', 'echo ready; exec sleep 100'] });
  await client.attachUntil('cc', 'ready');
  client.send({ t: 'input', id: 'cc', d: '\x03' });
  const exit = await client.waitForExit('cc');
  assert.equal(exit.text, '{"t":"exit","id":"cc","code":0,"signal":2}');
});

test('a UTF-8 character written in two parts arrives as one character; a stray byte becomes U+FFFD', async () => {
  await client.spawn({ id: 'u8', file: 'sh', args: ['-c', String.raw`read go; printf '\342\202'; sleep 0.3; printf '\254|'; sleep 0.1; printf 'a\377b|'`] });
  const snapshot = await client.attach('u8');
  client.send({ t: 'input', id: 'u8', d: '\r' });
  await client.waitForExit('u8');
  assert.equal(client.output('u8', snapshot.index), '\r\n€|a\uFFFDb|');
});

test('everything a child writes before it exits arrives before its exit message, in pieces of at most 16 KiB', async () => {
  const big = { id: 'big', length: 300000 };
  const smalls = Array.from({ length: 10 }, (_, i) => ({ id: `small${i}`, length: 4000 }));
  const all = [big, ...smalls];
  await Promise.all(
    all.map(async (c) => {
      await client.spawn({ id: c.id, file: 'sh', args: ['-c', `read go; head -c ${c.length} /dev/zero | tr '\\0' y; exit 4`] });
      c.from = (await client.attach(c.id)).index;
    }),
  );
  for (const c of all) client.send({ t: 'input', id: c.id, d: '\r' });
  for (const c of all) {
    const exit = await client.waitForExit(c.id);
    assert.equal(exit.text, `{"t":"exit","id":"${c.id}","code":4,"signal":0}`);
    const before = client.messagesOf('data', c.id, c.from, exit.index).map((e) => e.msg.d).join('');
    const after = client.output(c.id, exit.index);
    assert.equal(before.length, 2 + c.length, `${c.id}: ${before.length - 2} of ${c.length} bytes before the exit`);
    assert.equal(after, '');
  }
  // Output goes out in pieces of at most 16 KiB (plus a carried partial character).
  const largest = Math.max(...client.messagesOf('data', 'big').map((e) => Buffer.byteLength(e.msg.d)));
  assert.ok(largest <= 16384 + 3, `a data message of ${largest} bytes`);
});

test('one connection attached twice gets two snapshots and each output once; detach stops its output', async () => {
  const witness = await connect(broker);
  try {
    await client.spawn({ id: 'sub', file: 'cat' });
    await witness.attach('sub');
    await client.attach('sub');
    const second = await client.attach('sub');
    client.send({ t: 'input', id: 'sub', d: 'once\r' });
    await witness.waitForOutput('sub', 'once\r\nonce\r\n');
    await client.sync();
    assert.equal(client.output('sub', second.index), 'once\r\nonce\r\n');

    client.send({ t: 'detach', id: 'sub' });
    const detachedAt = await client.sync();
    client.send({ t: 'input', id: 'sub', d: 'gone\r' });
    await witness.waitForOutput('sub', 'gone\r\ngone\r\n');
    const end = await client.sync();
    assert.equal(client.messagesOf('data', 'sub', detachedAt, end).length, 0, 'data after detach');
  } finally {
    witness.close();
  }
});

test('a resize reaches the child as SIGWINCH with the clamped size', async () => {
  await client.spawn({ id: 'win', file: probePath(), args: ['winch'], cols: 90, rows: 30 });
  await client.attachUntil('win', 'ready 90x30');
  client.send({ t: 'resize', id: 'win', cols: 100, rows: 40 });
  await client.waitForOutput('win', 'winch 100x40\r\n');
  client.send({ t: 'resize', id: 'win', cols: 10, rows: 3 });
  await client.waitForOutput('win', 'winch 20x5\r\n');
  const snapshot = await client.attach('win');
  assert.deepEqual([snapshot.msg.cols, snapshot.msg.rows], [20, 5]);
  client.send({ t: 'kill', id: 'win', signal: 'KILL' });
  await client.waitForExit('win');
});

test('a client that goes away while its pty floods output leaves the pty and the other clients unharmed', async () => {
  const leaving = await connect(broker, { keepData: false });
  const staying = await connect(broker, { keepData: false });
  await staying.spawn({ id: 'gone', file: probePath(), args: ['flood', String(20 * 1024 * 1024)] });
  await staying.attach('gone');
  await leaving.attach('gone');
  await until(leaving, () => (leaving.dataChars > 1024 * 1024 ? true : undefined), 10000, 'some output for the leaving client');
  leaving.close();
  const exit = await staying.waitForExit('gone', { timeout: 60000 });
  assert.equal(exit.text, '{"t":"exit","id":"gone","code":0,"signal":0}');
  assert.ok(staying.dataChars >= 20 * 1024 * 1024 * 0.9, `${staying.dataChars} characters arrived`);
  assert.equal((await client.entry('gone')).exited, true);
  staying.close();
});

test('pings sent while a pty floods are answered between whole messages; a close is answered with a close', async () => {
  const pinging = await connect(broker, { keepData: false });
  await pinging.spawn({ id: 'pings', file: probePath(), args: ['flood', String(8 * 1024 * 1024)] });
  await pinging.attach('pings');
  let pongs = 0;
  pinging.ws.on('pong', () => pongs++);
  for (let i = 0; i < 200; i++) pinging.ws.ping(`ping ${i}`);
  await pinging.waitForExit('pings', { timeout: 60000 });
  await until(pinging, () => (pongs === 200 ? true : undefined), 10000, `200 pongs (${pongs} so far)`);
  assert.ok(pinging.dataChars >= 8 * 1024 * 1024 * 0.9, `${pinging.dataChars} characters arrived`);
  assert.deepEqual(pinging.received.filter((e) => e.msg === undefined), [], 'every message is whole JSON');
  pinging.ws.close(1000, 'bye');
  await pinging.waitForClose();
  assert.equal(pinging.closeCode, 1000);
});

test('a pty\'s pump and output threads run five steps of niceness below the runtime thread that writes to the clients', async () => {
  await client.spawn({ id: 'nice', file: 'cat' });
  const threads = () =>
    fs.readdirSync(`/proc/${broker.pid}/task`).map((tid) => {
      const stat = fs.readFileSync(`/proc/${broker.pid}/task/${tid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      return { tid, comm, nice: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[16]) };
    });
  const seen = await poll(() => {
    const all = threads();
    const pump = all.find((t) => t.comm === 'pty nice');
    const output = all.find((t) => t.comm === 'out nice');
    return pump && output ? { main: all.find((t) => t.tid === String(broker.pid)), pump, output } : undefined;
  }, 5000, 'the threads of pty nice');
  assert.equal(seen.pump.nice, Math.min(seen.main.nice + 5, 19));
  assert.equal(seen.output.nice, seen.pump.nice);
  client.send({ t: 'kill', id: 'nice' });
  await client.waitForExit('nice');
});

test('a client attaching mid-stream gets a repaint and then exactly the output after it: no line lost or repeated', async () => {
  const lines = 200000;
  await client.spawn({ id: 'mid', file: 'sh', args: ['-c', `read go; i=0; while [ $i -lt ${lines} ]; do printf 'L%07d\\n' $i; i=$((i+1)); done`] });
  const from = (await client.attach('mid')).index;
  client.send({ t: 'input', id: 'mid', d: '\r' });
  await client.waitForOutput('mid', 'L0002000', { from });
  const late = await connect(broker);
  const snapshot = await late.attach('mid');
  await late.waitForExit('mid', { timeout: 60000 });
  // The repaint's text without its control sequences, then the stream that follows it.
  const repaint = snapshot.msg.data.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g, '');
  const after = late.output('mid', snapshot.index);
  assert.match(repaint, /L\d{7}/, 'the repaint shows none of the earlier lines');
  assert.ok(after.includes(`L${String(lines - 1).padStart(7, '0')}`), 'the late client attached after the output had ended');
  const numbers = [...(repaint + after).matchAll(/L(\d{7})/g)].map((m) => Number(m[1]));
  const breaks = numbers.slice(1).map((n, i) => [numbers[i], n]).filter(([a, b]) => b !== a + 1);
  assert.deepEqual(breaks.slice(0, 5), [], 'lines lost or repeated around the attach');
  assert.equal(numbers.at(-1), lines - 1);
  // the client attached from the start saw every line
  await client.waitForExit('mid', { timeout: 60000 });
  const all = [...client.output('mid', from).matchAll(/L(\d{7})/g)].map((m) => Number(m[1]));
  assert.equal(all.length, lines);
  late.close();
});

test('a child that lets go of its terminal but keeps running stays live until it really exits', async (t) => {
  // The child marks when it has let go, and ends only once told to.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-orphan-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  await client.spawn({ id: 'orphan', file: 'sh', args: ['-c', 'exec </dev/null >/dev/null 2>&1; : >"$0/let-go"; while [ ! -e "$0/end" ]; do sleep 0.05; done; exit 4', dir] });
  await poll(() => (fs.existsSync(path.join(dir, 'let-go')) ? true : undefined), 10000, 'the child to let go of its terminal');
  await sleep(400);  // time for the broker to see the terminal close, which must not end the pty
  assert.equal((await client.entry('orphan')).exited, false, 'finished when the terminal closed');
  fs.writeFileSync(path.join(dir, 'end'), '');
  const exit = await client.waitForExit('orphan');
  assert.equal(exit.text, '{"t":"exit","id":"orphan","code":4,"signal":0}');
});

test('resizes and attaches while a pty floods output keep every byte in order and the pty intact', async () => {
  const watcher = await connect(broker, { keepData: false });
  await client.spawn({ id: 'busy', file: 'sh', args: ['-c', `read go; i=0; while [ $i -lt 60000 ]; do printf 'L%07d\\n' $i; i=$((i+1)); done`] });
  const from = (await client.attach('busy')).index;
  client.send({ t: 'input', id: 'busy', d: '\r' });
  await client.waitForOutput('busy', 'L0000100', { from });
  for (let i = 0; i < 40; i++) {
    watcher.send({ t: 'resize', id: 'busy', cols: 40 + (i % 5) * 30, rows: 10 + (i % 3) * 10 });
    watcher.send({ t: 'attach', id: 'busy' });
  }
  await client.waitForExit('busy', { timeout: 60000 });
  const numbers = [...client.output('busy', from).matchAll(/L(\d{7})/g)].map((m) => Number(m[1]));
  assert.equal(numbers.length, 60000);
  assert.ok(numbers.every((n, i) => n === i), 'lines out of order');
  await until(watcher, () => (watcher.messagesOf('snapshot', 'busy').length >= 40 ? true : undefined), 30000, '40 snapshots');
  await watcher.sync();
  assert.equal(watcher.messagesOf('snapshot', 'busy').length, 40);
  assert.equal(client.closed, false);
  watcher.close();
});

test('a respawned id starts without the old pty\'s subscribers', async () => {
  const other = await connect(broker);
  try {
    await client.spawn({ id: 'again', file: 'true' });
    await client.attach('again');
    await client.waitForExit('again');
    const respawnedAt = client.count;
    await other.spawn({ id: 'again', file: 'sh', args: ['-c', 'read l; echo second'] });
    await other.attach('again');
    other.send({ t: 'input', id: 'again', d: '\r' });
    await other.waitForOutput('again', 'second');
    await other.waitForExit('again');
    await client.sync();
    assert.deepEqual(client.messagesOf('data', 'again', respawnedAt).map((e) => e.msg.d), [], 'the old subscriber got the new pty\'s output');
  } finally {
    other.close();
  }
});
