// A protocol client over the real WebSocket client (ws). Every message the
// broker sends is kept as received (raw text and parsed value), so tests can
// compare exact text where key order matters and look back at what came when.
import WebSocket from 'ws';
import { startBroker } from './broker.mjs';
import { until } from './wait.mjs';

let nextRid = 1;

export class Client {
  // keepData false: "data" messages are only counted (dataChars), not kept,
  // for clients that receive a flood.
  constructor(ws, { keepData = true } = {}) {
    this.ws = ws;
    this.keepData = keepData;
    this.dataChars = 0;
    this.received = [];
    this.listeners = new Set();
    this.closed = false;
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        msg = undefined;
      }
      if (msg?.t === 'data') {
        this.dataChars += msg.d.length;
        if (!this.keepData) {
          this.notify();
          return;
        }
      }
      this.received.push({ text, msg, index: this.received.length });
      this.notify();
    });
    ws.on('close', (code) => {
      this.closed = true;
      this.closeCode = code;
      this.notify();
    });
    ws.on('error', () => {});
  }

  notify() {
    for (const listener of this.listeners) listener();
  }

  get count() {
    return this.received.length;
  }

  send(value) {
    this.ws.send(typeof value === 'string' ? value : JSON.stringify(value));
  }

  // The first message at or after `from` for which pred(msg, text) holds.
  waitFor(pred, { from = 0, timeout = 10000, what = 'a matching message' } = {}) {
    return until(
      this,
      () => {
        for (let i = from; i < this.received.length; i++) {
          const entry = this.received[i];
          if (entry.msg !== undefined && pred(entry.msg, entry.text)) return entry;
        }
        if (this.closed) throw new Error(`connection closed while waiting for ${what}`);
        return undefined;
      },
      timeout,
      what,
    );
  }

  waitForClose(timeout = 10000) {
    return until(this, () => (this.closed ? true : undefined), timeout, 'the connection to close');
  }

  // Sends `value` and waits for the first later message matching pred.
  request(value, pred, options = {}) {
    const from = this.count;
    this.send(value);
    return this.waitFor(pred, { ...options, from });
  }

  // A "list" round trip: once its reply is here, everything the broker queued
  // for this connection before handling it has arrived too.
  async sync() {
    const rid = `sync-${nextRid++}`;
    const reply = await this.request({ t: 'list', rid }, (m) => m.t === 'list' && m.rid === rid, { what: `list ${rid}` });
    return reply.index;
  }

  messagesOf(t, id, from = 0, to = this.count) {
    return this.received.slice(from, to).filter((e) => e.msg?.t === t && (id === undefined || e.msg.id === id));
  }

  // Output text of one pty received so far (from message index `from`).
  output(id, from = 0) {
    return this.messagesOf('data', id, from).map((e) => e.msg.d).join('');
  }

  waitForOutput(id, pattern, { from = 0, timeout = 10000 } = {}) {
    return until(
      this,
      () => {
        const text = this.output(id, from);
        if (typeof pattern === 'string' ? text.includes(pattern) : pattern.test(text)) return text;
        if (this.closed) throw new Error(`connection closed while waiting for output ${pattern}`);
        return undefined;
      },
      timeout,
      `output ${pattern} from ${id}; got ${JSON.stringify(this.output(id, from).slice(-300))}`,
    );
  }

  async spawn(request) {
    const rid = `spawn-${nextRid++}`;
    const reply = await this.request({ t: 'spawn', ...request, rid }, (m) => m.rid === rid, { what: `reply to spawn ${request.id}` });
    if (reply.msg.t !== 'spawned') throw new Error(`spawn ${request.id} failed: ${reply.text}`);
    return reply.msg;
  }

  attach(id) {
    return this.request({ t: 'attach', id }, (m) => m.t === 'snapshot' && m.id === id, { what: `snapshot of ${id}` });
  }

  // Attaches and waits until `text` is on the pty: in the snapshot's repaint
  // (output written before the attach) or in the output that follows it.
  async attachUntil(id, text) {
    const snapshot = await this.attach(id);
    if (!snapshot.msg.data.includes(text)) await this.waitForOutput(id, text, { from: snapshot.index });
    return snapshot;
  }

  waitForExit(id, options = {}) {
    return this.waitFor((m) => m.t === 'exit' && m.id === id, { what: `exit of ${id}`, ...options });
  }

  async list() {
    const rid = `list-${nextRid++}`;
    const reply = await this.request({ t: 'list', rid }, (m) => m.t === 'list' && m.rid === rid, { what: 'list reply' });
    return reply.msg.ptys;
  }

  async entry(id) {
    return (await this.list()).find((p) => p.id === id);
  }

  close() {
    this.ws.terminate();
  }
}

export function connect(broker, { url = broker.url, keepData, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024, ...options });
    ws.once('open', () => resolve(new Client(ws, { keepData })));
    ws.once('error', reject);
    ws.once('unexpected-response', (_req, res) => reject(new Error(`handshake refused: ${res.statusCode}`)));
  });
}

// A fresh broker and one client connected to it.
export async function startWithClient(options) {
  const broker = await startBroker(options);
  return { broker, client: await connect(broker) };
}
