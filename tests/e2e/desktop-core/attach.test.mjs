// The window attach request and the HTTP client against the stand-in server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { driver, getJson, makeHome, postJson, run, start, standIn, waitFor } from './lib.mjs';

const ticket = 'ab'.repeat(32);

test('the attach request is held open and sent again when the server ends it', async (t) => {
  const home = makeHome(t);
  start(t, standIn, ['--no-open'], { home });
  await waitFor('the stand-in', () => getJson(4580, '/__devserver/info'));
  start(t, driver, ['attach', ticket], { home });

  const first = await waitFor('an attach', async () => (await getJson(4580, '/__devserver/attach'))?.[0]);
  assert.equal(first.token, ticket);
  assert.equal(first.endedAt, null);
  const [request] = await getJson(4580, '/__devserver/requests');
  assert.equal(request.path, '/api/window/attach');
  assert.deepEqual(request.rawHeaders, ['Host', '127.0.0.1:4580', 'Content-Type', 'application/json',
    'Content-Length', '76', 'Connection', 'close']);
  assert.equal(request.body, `{"token":"${ticket}"}`);

  await postJson(4580, '/__devserver/attach/end', {});
  const second = await waitFor('a second attach', async () => (await getJson(4580, '/__devserver/attach'))?.[1], 6000);
  const [one] = await getJson(4580, '/__devserver/attach');
  const wait = second.openedAt - one.endedAt;
  assert.ok(wait >= 1400 && wait < 3000, `sent again after the 1.6 s back-off (${wait} ms)`);
  assert.equal(second.endedAt, null);
});

test('the HTTP client takes only 2xx bodies and refuses line breaks in headers', async (t) => {
  const home = makeHome(t);
  start(t, standIn, ['--no-open'], { home });
  await waitFor('the stand-in', () => getJson(4580, '/__devserver/info'));
  await postJson(4580, '/__devserver/reply', { method: 'GET', path: '/api/tray', body: { items: [1] } });
  await postJson(4580, '/__devserver/reply', { method: 'POST', path: '/api/empty', status: 204, body: '' });
  await postJson(4580, '/__devserver/reply', { method: 'GET', path: '/api/gone', status: 404, body: {} });

  assert.deepEqual(await run(driver, ['http', 'GET', '/api/tray'], { home }), { code: 0, stdout: '{"items":[1]}', stderr: '' });
  assert.deepEqual(await run(driver, ['http', 'POST', '/api/empty', '{}'], { home }), { code: 0, stdout: '', stderr: '' });
  assert.equal((await run(driver, ['http', 'GET', '/api/gone'], { home })).code, 1);
  assert.equal((await run(driver, ['http', 'GET', '/api/tray', '', 'X-Ticket', 'a\r\nX-Evil: 1'], { home })).code, 1);
  assert.equal((await run(driver, ['http', 'GET', '/api/tray', '', 'X-Ticket', ticket], { home })).code, 0);

  const sent = await getJson(4580, '/__devserver/requests');
  assert.equal(sent.some((r) => r.rawHeaders.includes('X-Evil')), false);
  const withTicket = sent.at(-1);
  assert.deepEqual(withTicket.rawHeaders, ['Host', '127.0.0.1:4580', 'Content-Type', 'application/json',
    'X-Ticket', ticket, 'Content-Length', '0', 'Connection', 'close']);
});
