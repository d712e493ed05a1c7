// Input and usage patterns of a hostile or careless client: deeply nested
// JSON, control characters in logged values, and many short sessions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startWithClient } from './lib/client.mjs';
import { poll } from './lib/wait.mjs';

const STAMP = String.raw`\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z`;

let broker;
let client;
before(async () => ({ broker, client } = await startWithClient()));
after(() => broker.stop());

test('JSON nested 60,000 levels deep in rid, id or meta is ignored and the broker keeps serving', async () => {
  const deep = '['.repeat(60000) + ']'.repeat(60000);
  for (const message of [
    `{"t":"list","rid":${deep}}`,
    `{"t":"attach","id":${deep}}`,
    `{"t":"spawn","id":"deep","file":"/bin/true","meta":${deep}}`,
  ]) {
    client.send(message);
  }
  const entries = await client.list();
  assert.deepEqual(entries, []);
  assert.equal(broker.exit, null);
  // Ordinary nesting still passes.
  const meta = { a: [{ b: [1, { c: null }] }] };
  await client.spawn({ id: 'shallow', file: '/bin/true', meta });
  assert.deepEqual((await client.entry('shallow')).meta, meta);
});

test('a pty id or argument holding line breaks and escapes stays on its own log line', async () => {
  const id = 'x\n2026-01-01T00:00:00.000Z fatal forged\r\x1b[2J';
  await client.spawn({ id, file: '/bin/true', args: ['a\nb'] });
  await client.waitForExit(id);
  const lines = broker.logLines();
  for (const line of lines) assert.match(line, new RegExp(`^${STAMP} `), JSON.stringify(line));
  assert.ok(!lines.some((line) => / fatal /.test(line) && !line.includes('\\n')), 'a forged fatal line');
  const exitLine = await broker.waitForLog(/ exit x/);
  assert.equal(exitLine.slice(25), 'exit x\\n2026-01-01T00:00:00.000Z fatal forged\\r\\x1b[2J 0 0');
});

test('an exited pty holds no descriptor: 40 short sessions leave the broker with the descriptors it had', async () => {
  const fds = () => fs.readdirSync(`/proc/${broker.pid}/fd`);
  // A pty's threads close their own ends just after the exit is sent, and the
  // child's process descriptor is closed once it is reaped: the descriptors
  // are counted once no pty thread runs and no child is watched, whichever
  // test started them.
  const threadNames = () =>
    fs.readdirSync(`/proc/${broker.pid}/task`).map((tid) => {
      try {
        return fs.readFileSync(`/proc/${broker.pid}/task/${tid}/comm`, 'utf8').trim();
      } catch {
        return '';  // the thread ended meanwhile
      }
    });
  const watchedChildren = () =>
    fds().filter((fd) => {
      try {
        return fs.readlinkSync(`/proc/${broker.pid}/fd/${fd}`).includes('pidfd');
      } catch {
        return false;  // closed meanwhile
      }
    });
  const settled = () =>
    poll(() => (threadNames().some((name) => /^(pty|out) /.test(name)) || watchedChildren().length ? undefined : true),
      5000, 'every pty\'s threads to end and every child to be reaped');
  await client.spawn({ id: 'warm', file: '/bin/true' });
  await client.waitForExit('warm');
  await settled();
  const baseline = fds().length;
  const ids = Array.from({ length: 40 }, (_, i) => `short${i}`);
  for (const id of ids) await client.spawn({ id, file: '/bin/true' });
  for (const id of ids) await client.waitForExit(id);
  await settled();
  assert.equal(fds().length, baseline);
  // Exited ptys still list and attach.
  assert.equal((await client.list()).filter((e) => e.exited).length, ids.length + 3);
  const snapshot = await client.attach('short0');
  assert.equal(snapshot.msg.exit, true);
});
