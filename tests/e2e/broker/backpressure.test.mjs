// A client that stops reading is given up once more than 64 MiB wait for it,
// while another client of the same pty keeps receiving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker, probePath } from './lib/broker.mjs';
import { connect } from './lib/client.mjs';
import { until } from './lib/wait.mjs';

const DROP = /^\S+ dropping a connection that stopped reading \(64 MB waiting\)$/;

let broker;
before(async () => {
  broker = await startBroker();
});
after(() => broker.stop());

test('a stalled client is dropped once at 64 MiB; the reading client keeps receiving', async () => {
  const reader = await connect(broker, { keepData: false });
  const stalled = await connect(broker, { keepData: false });
  await reader.spawn({ id: 'flood', file: probePath(), args: ['flood', '1000000000000'] });
  await reader.attach('flood');
  await stalled.attach('flood');
  stalled.ws.pause();

  await broker.waitForLog(DROP, 120000);
  const atDrop = reader.dataChars;
  await until(reader, () => (reader.dataChars > atDrop + 4 * 1024 * 1024 ? true : undefined), 30000, 'more output for the reader');
  assert.equal(reader.closed, false);

  stalled.ws.resume();
  await stalled.waitForClose(30000);
  assert.ok(stalled.dataChars < reader.dataChars);

  // Still one drop line after more output has gone by.
  const later = reader.dataChars;
  await until(reader, () => (reader.dataChars > later + 4 * 1024 * 1024 ? true : undefined), 30000, 'still more output');
  assert.equal(broker.logLines().filter((l) => DROP.test(l)).length, 1);

  const exit = await reader.request({ t: 'kill', id: 'flood', signal: 'KILL' }, (m) => m.t === 'exit' && m.id === 'flood', { timeout: 30000 });
  assert.equal(exit.msg.signal, 9);
  assert.equal(reader.closed, false);
  reader.close();
});
