// The opening handshake as a client's bytes see it: the token rules of the
// query, the exact 401 reply, silent closes, the 5-second limit, the framing
// of replies and the 16 MiB message limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker } from './lib/broker.mjs';
import { connect } from './lib/client.mjs';
import { rawConnect, upgradeRequest, encodeFrame, decodeFrames, WS_ACCEPT, WS_KEY } from './lib/raw.mjs';
import { until } from './lib/wait.mjs';

const UNAUTHORIZED = 'HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized';

let broker;
let T;
before(async () => {
  broker = await startBroker();
  T = broker.token;
});
after(() => broker.stop());

function percentEncodeAll(text, upper) {
  return [...text].map((c) => '%' + c.charCodeAt(0).toString(16)[upper ? 'toUpperCase' : 'toLowerCase']().padStart(2, '0')).join('');
}

async function exchange(request) {
  const conn = await rawConnect(broker.port);
  conn.write(request);
  const head = await conn.waitForHead();
  return { conn, head };
}

function parseHead(head) {
  const [status, ...lines] = head.split('\r\n').filter((l) => l.length);
  const headers = lines.map((l) => {
    const colon = l.indexOf(':');
    return [l.slice(0, colon).toLowerCase(), l.slice(colon + 1).trim()];
  });
  return { status, headers };
}

test('a request carrying the token in any form the query rules allow is switched with only the three headers', async () => {
  const targets = [
    () => `/?token=${T}`,
    () => `/anything?x=1&token=${T}`,
    () => `/?token=${T}&token=wrong`,
    () => `/?token=${percentEncodeAll(T, false)}`,
    () => `/?token=${percentEncodeAll(T.slice(0, 4), true)}${T.slice(4)}`,
    () => `/?tok%65n=${T}`,
    () => `/?token=${T}#x`,
    () => `/?&&flag&token=${T}`,
  ];
  for (const target of targets) {
    const { conn, head } = await exchange(upgradeRequest(target()));
    assert.ok(head, `no reply for ${target()}`);
    const { status, headers } = parseHead(head);
    assert.equal(status, 'HTTP/1.1 101 Switching Protocols', target());
    assert.deepEqual(
      headers.map(([name]) => name).sort(),
      ['connection', 'sec-websocket-accept', 'upgrade'],
      `extra or missing headers for ${target()}: ${head}`,
    );
    const get = (name) => headers.find(([n]) => n === name)[1];
    assert.equal(get('connection').toLowerCase(), 'upgrade');
    assert.equal(get('upgrade').toLowerCase(), 'websocket');
    assert.equal(get('sec-websocket-accept'), WS_ACCEPT);
    conn.destroy();
  }
});

test('header names and token values are matched without regard to case, and Host is not required', async () => {
  const requests = {
    'lower-case names and values': `GET /?token=${T} HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: keep-alive, upgrade\r\nupgrade: WebSocket\r\nsec-websocket-version: 13\r\nsec-websocket-key: ${WS_KEY}\r\n\r\n`,
    'no Host header': upgradeRequest(`/?token=${T}`, { headers: { Host: null } }),
  };
  for (const [name, request] of Object.entries(requests)) {
    const { conn, head } = await exchange(request);
    assert.ok(head?.startsWith('HTTP/1.1 101 '), `${name}: ${head}`);
    conn.destroy();
  }
});

test('a valid upgrade without the right token gets exactly the 401 bytes, then the connection closes', async () => {
  const targets = [
    () => '/',
    () => '/?',
    () => `/?TOKEN=${T}`,
    () => `/?token=wrong&token=${T}`,
    () => `/?token=${T}%`,
    () => `/?token=${T.slice(0, -1)}%4`,
    () => '/?token=',
    () => `/?token=${T.slice(0, -1)}`,
    () => `/?token=${T.toUpperCase()}`,
    () => `/?token=${T.slice(0, -1)}+`,
    () => `/?x=1#&token=${T}`,
    () => `/?token=${T}0`,
  ];
  for (const target of targets) {
    const conn = await rawConnect(broker.port);
    conn.write(upgradeRequest(target()));
    const bytes = await conn.waitForClose();
    assert.equal(bytes.toString('latin1'), UNAUTHORIZED, target());
  }
});

test('a request that is not a valid upgrade is closed without a reply, even with the right token', async () => {
  const requests = {
    'no Sec-WebSocket-Key': upgradeRequest(`/?token=${T}`, { headers: { 'Sec-WebSocket-Key': null } }),
    'method POST': upgradeRequest(`/?token=${T}`, { method: 'POST' }),
    'HTTP/1.0': upgradeRequest(`/?token=${T}`, { version: 'HTTP/1.0' }),
    'Upgrade h2c': upgradeRequest(`/?token=${T}`, { headers: { Upgrade: 'h2c' } }),
    'no Upgrade token in Connection': upgradeRequest(`/?token=${T}`, { headers: { Connection: 'keep-alive' } }),
    'version 12': upgradeRequest(`/?token=${T}`, { headers: { 'Sec-WebSocket-Version': '12' } }),
    'not HTTP': 'hello there\r\n\r\n',
  };
  for (const [name, request] of Object.entries(requests)) {
    const conn = await rawConnect(broker.port);
    conn.write(request);
    const bytes = await conn.waitForClose();
    assert.equal(bytes.length, 0, `${name}: got ${JSON.stringify(bytes.toString('latin1'))}`);
  }
});

test('a client that sends nothing, part of a request, or its request a byte at a time is disconnected silently after 5 seconds', async () => {
  const silent = await rawConnect(broker.port);
  const partial = await rawConnect(broker.port);
  partial.write(`GET /?token=${T} HTTP/1.1\r\nHost: 127.0.0.1\r\n`);
  // The limit counts from the start of the handshake, not from the last byte read.
  const dripping = await rawConnect(broker.port);
  const request = upgradeRequest(`/?token=${T}`);
  let sent = 0;
  const drip = setInterval(() => dripping.closed || dripping.write(request[sent++]), 250);
  try {
    for (const conn of [silent, partial, dripping]) {
      const bytes = await conn.waitForClose(15000);
      const lived = conn.closedAt - conn.openedAt;
      assert.equal(bytes.length, 0);
      assert.ok(lived >= 4500 && lived < 9000, `closed after ${lived} ms`);
    }
  } finally {
    clearInterval(drip);
  }
});

test('every reply is one unfragmented text frame, and an unmasked client frame ends the connection', async () => {
  const conn = await rawConnect(broker.port);
  conn.write(upgradeRequest(`/?token=${T}`));
  const head = await conn.waitForHead();
  assert.ok(head?.startsWith('HTTP/1.1 101 '));
  const skip = Buffer.byteLength(head, 'latin1');
  const rid = 'x'.repeat(100000);
  conn.write(encodeFrame(JSON.stringify({ t: 'list', rid })));
  const expected = `{"t":"list","ptys":[],"rid":"${rid}"}`;
  const frames = await until(
    conn,
    () => {
      const { frames } = decodeFrames(conn.data.subarray(skip));
      const total = frames.reduce((n, f) => n + f.payload.length, 0);
      return total >= expected.length ? frames : undefined;
    },
    10000,
    'the list reply',
  );
  assert.equal(frames.length, 1, `reply came in ${frames.length} frames`);
  assert.deepEqual({ fin: frames[0].fin, opcode: frames[0].opcode, masked: frames[0].masked, rsv: frames[0].rsv }, { fin: true, opcode: 1, masked: false, rsv: 0 });
  assert.equal(frames[0].payload.toString('utf8'), expected);

  const before = conn.data.length;
  conn.write(encodeFrame('{"t":"list","rid":"unmasked"}', { masked: false }));
  await conn.waitForClose();
  const after = decodeFrames(conn.data.subarray(before)).frames;
  assert.ok(after.every((f) => f.opcode !== 1), 'an unmasked request was answered');
});

test('a 16 MiB message is accepted and one byte more ends the connection unanswered', async () => {
  const client = await connect(broker);
  const frame = (size) => {
    const prefix = '{"t":"list","rid":"';
    const suffix = '"}';
    return prefix + 'a'.repeat(size - prefix.length - suffix.length) + suffix;
  };
  const exact = frame(16 * 1024 * 1024);
  assert.equal(Buffer.byteLength(exact), 16777216);
  const reply = await client.request(exact, (m) => m.t === 'list', { timeout: 30000 });
  assert.equal(reply.text, `{"t":"list","ptys":[],"rid":"${JSON.parse(exact).rid}"}`);

  const from = client.count;
  client.send(frame(16 * 1024 * 1024 + 1));
  await client.waitForClose(30000);
  assert.equal(client.count, from, 'the oversized message was answered');
});

test('nothing of the refused or timed-out handshakes is logged', () => {
  const lines = broker.logLines();
  assert.equal(lines.length, 1, lines.join('\n'));
  assert.match(lines[0], / broker v2 /);
});
