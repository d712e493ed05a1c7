// Every client message type with its replies and errors, compared as raw
// text where key order is part of the protocol.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { probePath } from './lib/broker.mjs';
import { startWithClient } from './lib/client.mjs';
import { poll } from './lib/wait.mjs';

const ENTRY_KEYS = ['id', 'pid', 'file', 'args', 'cwd', 'meta', 'startedAt', 'exited', 'exitCode', 'exitedAt', 'cols', 'rows', 'lastOutputAt', 'lastInputAt'];

let broker;
let client;
before(async () => ({ broker, client } = await startWithClient()));
after(() => broker.stop());

// Sends a message and returns the text of the first message after it that is
// not a pty's output or end: a pty spawned earlier may end at any moment.
async function nextReply(message) {
  const from = client.count;
  client.send(message);
  return (await client.waitFor((m) => m.t !== 'exit' && m.t !== 'data', { from, what: `a reply to ${message}` })).text;
}

async function assertNoReply(messages) {
  const from = client.count;
  for (const message of messages) client.send(message);
  const syncIndex = await client.sync();
  assert.equal(syncIndex, from, `unexpected replies: ${client.received.slice(from, syncIndex).map((e) => e.text).join(' ')}`);
}

test('hello is answered with version, pid, impl and the pty list, without echoing rid', async () => {
  const impl = broker.state.impl;
  const expected = `{"t":"hello","version":2,"pid":${broker.pid},"impl":${JSON.stringify(impl)},"ptys":[]}`;
  assert.equal(await nextReply('{"t":"hello"}'), expected);
  assert.equal(await nextReply('{"t":"hello","rid":7}'), expected);
});

test('list echoes rid of any JSON type as the last key', async () => {
  for (const rid of [7, null, 's', '', { a: [1, { b: null }] }, [1, 'x'], true, 1.5]) {
    const text = await nextReply(JSON.stringify({ rid, t: 'list' }));
    assert.equal(text, `{"t":"list","ptys":[],"rid":${JSON.stringify(rid)}}`);
  }
  assert.equal(await nextReply('{"t":"list"}'), '{"t":"list","ptys":[]}');
});

test('messages that are not JSON objects with a known type get no reply and leave the connection open', async () => {
  await assertNoReply(['{"t":"nope"}', '{"x":1}', '[1,2]', '{"t":5}', '{"t":"HELLO"}', 'not json', '{"t":"list"', '"list"', '']);
  assert.equal(client.closed, false);
});

test('a binary message is handled like text, invalid UTF-8 becoming U+FFFD; pings are answered by the WebSocket layer', async () => {
  const from = client.count;
  client.ws.send(Buffer.from('{"t":"list","rid":"bin"}'), { binary: true });
  const plain = await client.waitFor((m) => m.rid === 'bin', { from });
  assert.equal(plain.text, '{"t":"list","ptys":[],"rid":"bin"}');
  client.ws.send(Buffer.concat([Buffer.from('{"t":"list","rid":"'), Buffer.from([0xff]), Buffer.from('x"}')]), { binary: true });
  const replaced = await client.waitFor((m) => m.t === 'list' && m.rid?.endsWith('x'), { from });
  assert.equal(replaced.msg.rid, '\uFFFDx');

  const pong = new Promise((resolve) => client.ws.once('pong', (data) => resolve(data.toString())));
  client.ws.ping('are you there');
  assert.equal(await pong, 'are you there');
  await assertNoReply([]);
});

test('messages addressing a pty that does not resolve get their defined answers', async () => {
  const cases = [
    ['{"t":"attach","id":"missing","rid":3}', '{"t":"error","error":"no such pty","id":"missing"}'],
    ['{"t":"attach"}', '{"t":"error","error":"no such pty"}'],
    ['{"t":"attach","id":5,"rid":1}', '{"t":"error","error":"no such pty","id":5}'],
    ['{"t":"attach","id":{"a":1}}', '{"t":"error","error":"no such pty","id":{"a":1}}'],
    ['{"t":"kill","id":"missing","rid":1}', '{"t":"ok","rid":1}'],
    ['{"t":"kill"}', '{"t":"ok"}'],
    ['{"t":"forget","id":"missing","rid":null}', '{"t":"ok","rid":null}'],
    ['{"t":"forget","id":["x"],"rid":[1]}', '{"t":"ok","rid":[1]}'],
  ];
  for (const [request, reply] of cases) assert.equal(await nextReply(request), reply, request);
  await assertNoReply([
    '{"t":"detach","id":"missing"}',
    '{"t":"input","id":"missing","d":"x"}',
    '{"t":"resize","id":"missing","cols":80,"rows":24}',
  ]);
});

test('spawn requests that fail validation are answered with their error, id and rid, and nothing is registered', async () => {
  const cases = [
    [{ file: 'true', rid: 1 }, '{"t":"error","error":"id must be a string","rid":1}'],
    [{ id: 5, file: 'true', rid: 1 }, '{"t":"error","error":"id must be a string","id":5,"rid":1}'],
    [{ id: 'v', rid: 'r' }, '{"t":"error","error":"file must be a string","id":"v","rid":"r"}'],
    [{ id: 'v', file: 7 }, '{"t":"error","error":"file must be a string","id":"v"}'],
    ...[true, 1, 'x', { a: 1 }].map((args) => [{ id: 'v', file: 'true', args, rid: 2 }, '{"t":"error","error":"args must be an array","id":"v","rid":2}']),
    [{ id: 'v', file: 'true', args: ['a', 1], rid: 2 }, '{"t":"error","error":"args must be strings","id":"v","rid":2}'],
    [{ id: 'v', file: 'tr\u0000ue', rid: 3 }, '{"t":"error","error":"posix_spawnp failed.","id":"v","rid":3}'],
    [{ id: 'v', file: 'echo', args: ['a\u0000b'], rid: 3 }, '{"t":"error","error":"posix_spawnp failed.","id":"v","rid":3}'],
    [{ id: 'v', file: 'env', env: { A: 'x\u0000y' }, rid: 3 }, '{"t":"error","error":"posix_spawnp failed.","id":"v","rid":3}'],
    [{ id: 'v', file: 'true', cwd: '/tm\u0000p', rid: 3 }, '{"t":"error","error":"posix_spawnp failed.","id":"v","rid":3}'],
  ];
  for (const [request, reply] of cases) assert.equal(await nextReply(JSON.stringify({ t: 'spawn', ...request })), reply, JSON.stringify(request));
  assert.deepEqual(await client.list(), []);
  await broker.waitForLog(/ spawn failed v /);
});

test('spawned replies and list entries carry their keys in protocol order with the request values', async () => {
  const before = Date.now();
  const withRid = await nextReply(JSON.stringify({ t: 'spawn', id: 'e1', file: 'sleep', args: ['30'], cwd: 5, meta: { k: [1] }, rid: 'r1' }));
  assert.match(withRid, /^\{"t":"spawned","id":"e1","pid":\d+,"rid":"r1"\}$/);
  // sleep without arguments ends at once: its exit may come before or after any later reply.
  const plain = await nextReply(JSON.stringify({ t: 'spawn', id: 'e2', file: 'sleep', args: false, meta: 0 }));
  assert.match(plain, /^\{"t":"spawned","id":"e2","pid":\d+\}$/);
  const after = Date.now();

  const reply = await client.request({ t: 'list' }, (m) => m.t === 'list');
  const entries = reply.msg.ptys;
  assert.deepEqual(entries.map((e) => e.id), ['e1', 'e2']);
  assert.deepEqual(Object.keys(entries[0]), ENTRY_KEYS);
  assert.deepEqual(Object.keys(entries[1]), ENTRY_KEYS.filter((k) => k !== 'cwd'));
  const [e1, e2] = entries;
  assert.equal(e1.pid, JSON.parse(withRid).pid);
  assert.deepEqual(
    { file: e1.file, args: e1.args, cwd: e1.cwd, meta: e1.meta, exited: e1.exited, exitCode: e1.exitCode, exitedAt: e1.exitedAt, cols: e1.cols, rows: e1.rows, lastInputAt: e1.lastInputAt },
    { file: 'sleep', args: ['30'], cwd: 5, meta: { k: [1] }, exited: false, exitCode: null, exitedAt: null, cols: 120, rows: 32, lastInputAt: 0 },
  );
  assert.deepEqual({ args: e2.args, meta: e2.meta }, { args: [], meta: {} });
  for (const e of entries) {
    assert.ok(e.startedAt >= before && e.startedAt <= after, `startedAt ${e.startedAt} not in [${before}, ${after}]`);
    assert.ok(e.lastOutputAt >= e.startedAt);
  }
  // hello lists the same entries
  const hello = await client.request({ t: 'hello' }, (m) => m.t === 'hello');
  assert.deepEqual(hello.msg.ptys.map((e) => e.id), ['e1', 'e2']);

  assert.equal(
    await nextReply(JSON.stringify({ t: 'spawn', id: 'e1', file: 'true', rid: 9 })),
    '{"t":"error","error":"pty e1 already running","id":"e1","rid":9}',
  );
});

test('snapshot, data and exit messages have their fixed key order; an exited pty still attaches and ignores input and resize', async () => {
  await client.spawn({ id: 'x3', file: 'sh', args: ['-c', 'read l; printf out; exit 3'] });
  const snapshot = await client.attach('x3');
  assert.deepEqual(Object.keys(snapshot.msg), ['t', 'id', 'data', 'cols', 'rows', 'exit']);
  assert.deepEqual([snapshot.msg.cols, snapshot.msg.rows, snapshot.msg.exit], [120, 32, false]);

  const from = client.count;
  client.send({ t: 'input', id: 'x3', d: 'go\r' });
  const exit = await client.waitForExit('x3', { from });
  assert.equal(exit.text, '{"t":"exit","id":"x3","code":3,"signal":0}');
  const data = client.messagesOf('data', 'x3', from, exit.index);
  assert.ok(data.length > 0);
  for (const d of data) assert.match(d.text, /^\{"t":"data","id":"x3","d":".*"\}$/s);
  assert.match(client.output('x3', from), /out$/);

  const entry = await client.entry('x3');
  assert.equal(entry.exited, true);
  assert.equal(entry.exitCode, 3);
  assert.ok(entry.exitedAt >= entry.startedAt && entry.lastInputAt >= entry.startedAt);

  client.send({ t: 'input', id: 'x3', d: 'late' });
  client.send({ t: 'resize', id: 'x3', cols: 90, rows: 20 });
  const later = await client.entry('x3');
  assert.equal(later.lastInputAt, entry.lastInputAt, 'input to an exited pty changed lastInputAt');
  assert.deepEqual([later.cols, later.rows], [120, 32], 'an exited pty was resized');

  const again = await client.attach('x3');
  assert.equal(again.msg.exit, true);
});

test('kill maps signal names and numbers to this platform, and arms a SIGKILL 4 seconds later', async () => {
  const probe = probePath();
  // [signal value, signal number the child must see]
  const delivered = [
    ['SIGUSR1', 10], ['usr2', 12], [' sigint\t', 2], ['CONT', 18], ['TSTP', 20], ['WINCH', 28], ['HUP', 1],
    ['QUIT', 3], ['ALRM', 14], ['ABRT', 6], ['sigterm', 15], ['+10', 10], [12, 12], [0, 15], ['', 15], [false, 15], [null, 15], [undefined, 15],
  ];
  const refused = ['FOO', 'SIG', 'SIG INT', '9x', 9.5, true, [15], { n: 15 }, '-3'];
  const cases = [...delivered.map(([signal, n]) => ({ signal, n })), ...refused.map((signal) => ({ signal, n: null }))];
  await Promise.all(
    cases.map(async (c, i) => {
      c.id = `k${i}`;
      const spawned = await client.spawn({ id: c.id, file: probe, args: ['signals'] });
      c.pid = spawned.pid;
      await client.attachUntil(c.id, 'ready');
    }),
  );
  const killedAt = Date.now();
  for (const c of cases) {
    const request = { t: 'kill', id: c.id, rid: c.id };
    if (c.signal !== undefined) request.signal = c.signal;
    const reply = await client.request(request, (m) => m.rid === c.id);
    assert.equal(reply.text, `{"t":"ok","rid":"${c.id}"}`);
  }
  for (const c of cases.filter((c) => c.n !== null)) {
    await client.waitForOutput(c.id, `sig ${c.n}\r\n`, { timeout: 3000 });
  }
  for (const c of cases) {
    const exit = await client.waitForExit(c.id, { timeout: 10000 });
    assert.equal(exit.text, `{"t":"exit","id":"${c.id}","code":0,"signal":9}`, JSON.stringify(c.signal));
    const seen = client.output(c.id).match(/sig \d+/g) ?? [];
    assert.deepEqual(seen, c.n === null ? [] : [`sig ${c.n}`], `signal ${JSON.stringify(c.signal)}`);
  }
  const waited = Date.now() - killedAt;
  assert.ok(waited >= 3800, `SIGKILL follow-up came after ${waited} ms`);
  const entry = await client.entry('k0');
  assert.equal(entry.exitCode, 0);
});

test('kill with STOP stops the child and CONT resumes it; a number kills directly', async () => {
  const probe = probePath();
  const { pid } = await client.spawn({ id: 'stop', file: probe, args: ['signals'] });
  await client.attachUntil('stop', 'ready');
  const state = () => fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
  await client.request({ t: 'kill', id: 'stop', signal: 'STOP', rid: 's' }, (m) => m.rid === 's');
  await poll(() => (state() === 'T' ? true : undefined), 3000, 'the child to stop');
  await client.request({ t: 'kill', id: 'stop', signal: 'SIGCONT', rid: 'c' }, (m) => m.rid === 'c');
  await client.waitForOutput('stop', 'sig 18');
  assert.notEqual(state(), 'T');

  const { pid: other } = await client.spawn({ id: 'nine', file: 'sleep', args: ['30'] });
  assert.ok(other > 0);
  const from = client.count;
  client.send({ t: 'kill', id: 'nine', signal: 9 });
  const exit = await client.waitForExit('nine', { from, timeout: 3000 });
  assert.equal(exit.text, '{"t":"exit","id":"nine","code":0,"signal":9}');
});

test('resize clamps to 20..2000 by 5..1000, floors fractions and ignores unusable sizes', async () => {
  await client.spawn({ id: 'rz', file: 'sleep', args: ['30'] });
  const cases = [
    [{ cols: 10, rows: 3 }, [20, 5]],
    [{ cols: 5000, rows: 5000 }, [2000, 1000]],
    [{ cols: 80.9, rows: 24.2 }, [80, 24]],
    [{ cols: 0, rows: 10 }, [80, 24]],
    [{ cols: -1, rows: 10 }, [80, 24]],
    [{ cols: '90', rows: 30 }, [80, 24]],
    [{ cols: 100 }, [80, 24]],
    [{ cols: 1e300, rows: 40 }, [2000, 40]],
  ];
  for (const [size, expected] of cases) {
    client.send({ t: 'resize', id: 'rz', ...size });
    const entry = await client.entry('rz');
    assert.deepEqual([entry.cols, entry.rows], expected, JSON.stringify(size));
  }
  const snapshot = await client.attach('rz');
  assert.deepEqual([snapshot.msg.cols, snapshot.msg.rows], [2000, 40]);
});

test('input beyond 16 MiB waiting is dropped whole and logged; later input still arrives', async () => {
  const probe = probePath();
  // The child reads nothing until a resize tells it to, so the queue only fills.
  await client.spawn({ id: 'in', file: probe, args: ['count-input'] });
  await client.attachUntil('in', 'ready');
  const six = 6 * 1024 * 1024;
  for (const letter of 'abc') client.send({ t: 'input', id: 'in', d: letter.repeat(six) });
  client.send({ t: 'input', id: 'in', d: 'ddd' });
  // 18 MiB through the WebSocket and the broker's parser take a while on two busy cores.
  const line = await broker.waitForLog(/ input dropped in: \d+ bytes waiting$/, 30000);
  const waiting = Number(line.match(/: (\d+) bytes/)[1]);
  assert.ok(waiting <= 2 * six && waiting > 2 * six - 1024 * 1024, `reported ${waiting} bytes waiting`);
  client.send({ t: 'resize', id: 'in', cols: 100, rows: 30 });
  const counts = await client.waitForOutput('in', /counts .*\r\n/, { timeout: 30000 });
  assert.match(counts, new RegExp(`counts a=${six} b=${six} c=0 d=3`));
});

test('forget removes an exited pty only, keeping the order; a respawned id keeps its place', async () => {
  await client.spawn({ id: 'f1', file: 'sleep', args: ['30'] });
  await client.spawn({ id: 'f2', file: 'true' });
  await client.spawn({ id: 'f3', file: 'sleep', args: ['30'] });
  await client.waitForExit('f2');
  const ids = async () => (await client.list()).map((e) => e.id).filter((id) => /^f\d$/.test(id));
  const from = client.count;
  await client.spawn({ id: 'f2', file: 'true' });
  assert.deepEqual(await ids(), ['f1', 'f2', 'f3']);
  await client.waitForExit('f2', { from });

  assert.equal(await nextReply('{"t":"forget","id":"f1","rid":1}'), '{"t":"ok","rid":1}');
  assert.equal(await nextReply('{"t":"forget","id":"f2"}'), '{"t":"ok"}');
  assert.deepEqual(await ids(), ['f1', 'f3']);
  assert.equal(await nextReply('{"t":"attach","id":"f2"}'), '{"t":"error","error":"no such pty","id":"f2"}');
});

test('a pty spawned with the empty id is listed but cannot be addressed', async () => {
  const { pid } = await client.spawn({ id: '', file: 'sleep', args: ['30'] });
  assert.ok((await client.list()).some((e) => e.id === '' && e.pid === pid));
  assert.equal(await nextReply('{"t":"attach","id":""}'), '{"t":"error","error":"no such pty","id":""}');
  assert.equal(await nextReply('{"t":"kill","id":"","signal":9,"rid":1}'), '{"t":"ok","rid":1}');
  assert.equal(await nextReply('{"t":"forget","id":""}'), '{"t":"ok"}');
  const entry = (await client.list()).find((e) => e.id === '');
  assert.equal(entry?.exited, false);
  assert.ok(fs.existsSync(`/proc/${pid}`));
});
