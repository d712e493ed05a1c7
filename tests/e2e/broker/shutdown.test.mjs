// The broker's one way out: a shutdown by message, SIGTERM or SIGINT tells
// every client, hangs up the children, removes its own broker.json and exits
// 0. SIGHUP changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startBroker, probePath } from './lib/broker.mjs';
import { connect } from './lib/client.mjs';
import { sleep } from './lib/wait.mjs';

test('a "shutdown" message announces itself, hangs up the shells at once, reports their exits and ends with status 0 after the grace delay', async () => {
  const broker = await startBroker();
  const a = await connect(broker);
  const b = await connect(broker);
  await a.spawn({ id: 's1', file: 'sh' });
  await a.spawn({ id: 's2', file: 'sh' });
  await a.attach('s1');
  await a.attach('s2');
  const sentAt = Date.now();
  a.send({ t: 'shutdown' });
  for (const client of [a, b]) {
    const notice = await client.waitFor((m) => m.t === 'shutdown-begin');
    assert.equal(notice.text, '{"t":"shutdown-begin","reason":"requested"}');
    for (const id of ['s1', 's2']) {
      const exit = await client.waitForExit(id, { timeout: 5000 });
      assert.ok(exit.index > notice.index, 'exit before the shutdown notice');
      assert.equal(exit.msg.signal, 1, exit.text);
    }
  }
  const status = await broker.waitForExit();
  assert.deepEqual([status.code, status.signal], [0, null]);
  assert.ok(status.at - sentAt >= 450, `ended ${status.at - sentAt} ms after the message`);
  assert.equal(fs.existsSync(broker.stateFile), false);
  await broker.waitForLog(/ shutdown requested$/);
  await broker.stop();
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} announces the shutdown, ends even when a child ignores its hang-up and ends with status 0`, async () => {
    const broker = await startBroker();
    const client = await connect(broker);
    const { pid: stubborn } = await client.spawn({ id: 'stubborn', file: probePath(), args: ['signals'] });
    await client.attachUntil('stubborn', 'ready');
    try {
      broker.signal(signal);
      const notice = await client.waitFor((m) => m.t === 'shutdown-begin');
      assert.equal(notice.text, `{"t":"shutdown-begin","reason":"${signal}"}`);
      const status = await broker.waitForExit();
      assert.deepEqual([status.code, status.signal], [0, null]);
      assert.equal(fs.existsSync(broker.stateFile), false);
      assert.ok(broker.logLines().some((l) => l.endsWith(` signal ${signal}`)), broker.log);
      await client.waitForClose();
    } finally {
      try {
        process.kill(stubborn, 'SIGKILL');
      } catch {}
      await broker.stop();
    }
  });
}

test('SIGHUP to the broker changes nothing', async () => {
  const broker = await startBroker();
  const client = await connect(broker);
  await client.spawn({ id: 'sleep', file: 'sleep', args: ['100'] });
  broker.signal('SIGHUP');
  await sleep(300);
  await client.sync();
  assert.equal(broker.exit, null);
  assert.equal(client.messagesOf('shutdown-begin').length, 0);
  const entry = await client.entry('sleep');
  assert.equal(entry.exited, false);
  assert.ok(fs.existsSync(broker.stateFile));
  const later = await connect(broker);
  later.close();
  await broker.stop();
});

test('a broker.json rewritten by another broker is left in place at shutdown', async () => {
  const broker = await startBroker();
  const other = JSON.stringify({ ...broker.state, pid: broker.pid + 100000, port: 1 });
  fs.writeFileSync(broker.stateFile, other);
  broker.signal('SIGTERM');
  const status = await broker.waitForExit();
  assert.equal(status.code, 0);
  assert.equal(fs.readFileSync(broker.stateFile, 'utf8'), other);
  await broker.stop();
});
