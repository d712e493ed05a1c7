// Raw TCP access to the broker for checks where exact bytes matter: the
// handshake replies and the WebSocket framing.
import crypto from 'node:crypto';
import net from 'node:net';
import { until } from './wait.mjs';

export class RawConnection {
  constructor(socket) {
    this.socket = socket;
    this.data = Buffer.alloc(0);
    this.closed = false;
    this.closedAt = null;
    this.listeners = new Set();
    this.openedAt = Date.now();
    socket.on('data', (chunk) => {
      this.data = Buffer.concat([this.data, chunk]);
      this.notify();
    });
    socket.on('close', () => {
      this.closed = true;
      this.closedAt = Date.now();
      this.notify();
    });
    socket.on('error', () => {});
  }

  notify() {
    for (const listener of this.listeners) listener();
  }

  write(bytes) {
    this.socket.write(bytes);
  }

  waitForClose(timeout = 10000) {
    return until(this, () => (this.closed ? this.data : undefined), timeout, 'the server to close the connection');
  }

  // Resolves with the reply head (up to the empty line) once it is complete,
  // or with null when the server closes without one.
  waitForHead(timeout = 10000) {
    return until(
      this,
      () => {
        const end = this.data.indexOf('\r\n\r\n');
        if (end >= 0) return this.data.subarray(0, end + 4).toString('latin1');
        if (this.closed) return null;
        return undefined;
      },
      timeout,
      'a reply head',
    );
  }

  destroy() {
    this.socket.destroy();
  }
}

export function rawConnect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => resolve(new RawConnection(socket)));
    socket.once('error', reject);
  });
}

// The sample key of RFC 6455 and the accept value the RFC gives for it.
export const WS_KEY = 'dGhlIHNhbXBsZSBub25jZQ==';
export const WS_ACCEPT = 's3pPLMBiTxaQ9kYGzzhZRbK+xOo=';

// An opening handshake request. `headers` replaces or adds header lines
// (null removes one); `method` and `version` change the request line.
export function upgradeRequest(target, { headers = {}, method = 'GET', version = 'HTTP/1.1' } = {}) {
  const lines = new Map([
    ['Host', '127.0.0.1'],
    ['Connection', 'Upgrade'],
    ['Upgrade', 'websocket'],
    ['Sec-WebSocket-Version', '13'],
    ['Sec-WebSocket-Key', WS_KEY],
  ]);
  for (const [name, value] of Object.entries(headers)) {
    if (value === null) lines.delete(name);
    else lines.set(name, value);
  }
  let text = `${method} ${target} ${version}\r\n`;
  for (const [name, value] of lines) text += `${name}: ${value}\r\n`;
  return text + '\r\n';
}

// One client frame: masked unless `masked` is false.
export function encodeFrame(payload, { opcode = 1, fin = true, masked = true } = {}) {
  const body = Buffer.from(payload);
  const length = body.length;
  const head = [];
  head.push((fin ? 0x80 : 0) | opcode);
  const maskBit = masked ? 0x80 : 0;
  if (length < 126) head.push(maskBit | length);
  else if (length < 65536) head.push(maskBit | 126, length >> 8, length & 0xff);
  else {
    head.push(maskBit | 127);
    const big = Buffer.alloc(8);
    big.writeBigUInt64BE(BigInt(length));
    head.push(...big);
  }
  if (!masked) return Buffer.concat([Buffer.from(head), body]);
  const mask = crypto.randomBytes(4);
  const out = Buffer.from(body);
  for (let i = 0; i < out.length; i++) out[i] ^= mask[i & 3];
  return Buffer.concat([Buffer.from(head), mask, out]);
}

// Splits server frames off the front of `bytes`; returns the complete frames
// and how many bytes they used.
export function decodeFrames(bytes) {
  const frames = [];
  let at = 0;
  for (;;) {
    if (bytes.length - at < 2) break;
    const b0 = bytes[at];
    const b1 = bytes[at + 1];
    let length = b1 & 0x7f;
    let offset = at + 2;
    if (length === 126) {
      if (bytes.length - offset < 2) break;
      length = bytes.readUInt16BE(offset);
      offset += 2;
    } else if (length === 127) {
      if (bytes.length - offset < 8) break;
      length = Number(bytes.readBigUInt64BE(offset));
      offset += 8;
    }
    const masked = (b1 & 0x80) !== 0;
    if (masked) offset += 4;
    if (bytes.length - offset < length) break;
    frames.push({ fin: (b0 & 0x80) !== 0, rsv: (b0 >> 4) & 7, opcode: b0 & 0x0f, masked, payload: bytes.subarray(offset, offset + length) });
    at = offset + length;
  }
  return { frames, used: at };
}
