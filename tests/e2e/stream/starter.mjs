// The starter of stream mode, as the tests play it: listens on a Unix socket
// in a private folder, writes the token file, starts the helper with "stream",
// accepts its connection and speaks the framed protocol (a 4-byte big-endian
// length, a type byte, the payload).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { helper, makeHome, request, startFixture, waitFor } from '../remote/lib.mjs';

export const T = {
  hello: 1, frame: 2, clipboard: 3, stats: 4, secure: 5, error: 6,
  config: 16, credit: 17, keyframe: 18, input: 19, setClipboard: 20, copy: 21, stop: 22,
};

export function frame(type, payload = Buffer.alloc(0)) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(JSON.stringify(payload));
  const head = Buffer.alloc(5);
  head.writeUInt32BE(body.length + 1, 0);
  head[4] = type;
  return Buffer.concat([head, body]);
}

// A helper started in stream mode, connected, its hello received.
export async function connect(t, options) {
  const s = await new Starter(t, options).start();
  await s.connection;
  s.hello = (await s.next(T.hello)).json;
  return s;
}

// The GTK fixture window, shown and found in the window list: { fixture, win }.
export async function fixtureWindow(t) {
  const where = makeHome(t);
  const fixture = await startFixture(t);
  const win = await waitFor('the fixture in the window list', async () => {
    const list = await request(where, { op: 'windows' }, 'windows');
    return list.windows.find((w) => w.pid === fixture.child.pid);
  }, 20000);
  return { fixture, win };
}

// Turns the session's accessibility on or off (org.a11y.Status IsEnabled), as
// the helper's "--prompt" or the desktop's settings do.
export function setAccessibility(on) {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
    '--method', 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', `<${on}>`], { stdio: 'ignore' });
}

// One helper run in stream mode. `args` replaces the default command line
// (built from `sock` and `token`) when given.
export class Starter {
  constructor(t, { token = 'tok-' + Math.random().toString(16).slice(2), listen = true } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-stream-'));
    fs.chmodSync(this.dir, 0o700);
    this.sock = path.join(this.dir, 's');
    this.tokenFile = path.join(this.dir, 'token');
    this.token = token;
    fs.writeFileSync(this.tokenFile, token + '\n');
    this.frames = [];
    this.waiters = [];
    this.buffer = Buffer.alloc(0);
    this.connected = null;
    if (listen) {
      this.server = net.createServer((socket) => this.accept(socket));
      this.listening = new Promise((resolve) => this.server.listen(this.sock, resolve));
    } else {
      this.listening = Promise.resolve();
    }
    t.after(() => this.close());
  }

  accept(socket) {
    this.socket = socket;
    socket.on('data', (d) => {
      this.buffer = Buffer.concat([this.buffer, d]);
      while (this.buffer.length >= 5) {
        const len = this.buffer.readUInt32BE(0);
        if (this.buffer.length < len + 4) break;
        const type = this.buffer[4];
        const payload = this.buffer.subarray(5, len + 4);
        this.buffer = this.buffer.subarray(len + 4);
        this.frames.push({ type, payload, json: type === T.frame ? null : JSON.parse(payload.toString('utf8')) });
        this.wake();
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => { this.closed = true; this.wake(); });
    if (this.onConnect) this.onConnect();
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  async start(args = ['stream', '--sock', this.sock, '--token-file', this.tokenFile]) {
    await this.listening;
    this.child = spawn(helper, args, { stdio: 'ignore' });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve(signal ?? code)));
    this.connection = new Promise((resolve) => { this.onConnect = resolve; if (this.socket) resolve(); });
    return this;
  }

  // Resolves with the next frame of `type` that matches `pred`, taking it off the list; fails after `ms`.
  async next(type, pred = () => true, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const i = this.frames.findIndex((f) => f.type === type && pred(f));
      if (i >= 0) return this.frames.splice(i, 1)[0];
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no message of type ${type} within ${ms} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  send(type, payload) {
    this.socket.write(frame(type, payload));
  }

  input(msg) {
    this.send(T.input, msg);
  }

  // The exit status, or fails after `ms`.
  async exit(ms = 15000) {
    let timer;
    const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the helper did not exit within ${ms} ms`)), ms); });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  close() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    this.socket?.destroy();
    this.server?.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
