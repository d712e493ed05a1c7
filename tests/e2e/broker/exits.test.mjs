// Many children ending at the same moment: every connection, attached or
// not, gets exactly one "exit" per pty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker, probePath } from './lib/broker.mjs';
import { connect } from './lib/client.mjs';
import { sleep } from './lib/wait.mjs';

let broker;
before(async () => {
  broker = await startBroker();
});
after(() => broker.stop());

test('30 children ending at once give exactly one exit each on every connection', async () => {
  const clients = await Promise.all([connect(broker), connect(broker), connect(broker)]);
  const [spawner, half] = clients;
  const ids = Array.from({ length: 30 }, (_, i) => `end${i}`);
  const at = Date.now() + 1500 + ids.length * 30;
  for (const id of ids) await spawner.spawn({ id, file: probePath(), args: ['at', String(at), '5'] });
  for (const id of ids) await spawner.attach(id);
  for (const id of ids.slice(0, 15)) await half.attach(id);

  for (const client of clients) {
    for (const id of ids) await client.waitForExit(id, { timeout: 15000 });
  }
  await sleep(500);
  for (const [n, client] of clients.entries()) {
    await client.sync();
    const exits = client.messagesOf('exit');
    assert.deepEqual(exits.map((e) => e.msg.id).sort(), [...ids].sort(), `connection ${n}`);
    for (const e of exits) assert.equal(e.text, `{"t":"exit","id":"${e.msg.id}","code":5,"signal":0}`);
  }
  const entries = await spawner.list();
  assert.equal(entries.length, 30);
  for (const e of entries) assert.deepEqual([e.exited, e.exitCode], [true, 5]);
  for (const client of clients) client.close();
});
