// Clients of the many-sessions benchmark, run in a worker thread so that the
// clients of many sessions are spread over several threads and no single
// client thread limits what the server can deliver. Each session has its own
// WebSocket connection: it spawns its program, attaches, reports ready and
// waits for "go"; then it starts the output (one byte of input) and counts the
// bytes of text that arrive until the program's exit.
//
// workerData: { url, ids, file, args }
// Posts { ready: true } once every session is attached, then, after "go",
// { results: [{ id, bytes, late, end }] } (end: epoch milliseconds of the exit).
import { parentPort, workerData } from 'node:worker_threads';
import WebSocket from 'ws';

const { url, ids, file, args } = workerData;
const now = () => performance.timeOrigin + performance.now();

function session(id) {
  const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 1 << 30 });
  const s = { id, ws, bytes: 0, late: 0, end: null };
  s.attached = new Promise((resolveAttached, reject) => {
    s.done = new Promise((resolveDone) => {
      ws.on('error', reject);
      ws.on('open', () => ws.send(JSON.stringify({ t: 'spawn', id, file, args, cols: 120, rows: 32, rid: 1 })));
      ws.on('message', (data) => {
        const m = JSON.parse(data.toString());
        if (m.t === 'data' && m.id === id) {
          const n = Buffer.byteLength(m.d);
          if (s.end === null) s.bytes += n;
          else s.late += n;
        } else if (m.t === 'spawned') ws.send(JSON.stringify({ t: 'attach', id }));
        else if (m.t === 'snapshot') resolveAttached();
        else if (m.t === 'exit' && m.id === id) {
          s.end = now();
          // Data that comes after the exit message is counted, not timed.
          setTimeout(() => {
            ws.terminate();
            resolveDone();
          }, 500);
        } else if (m.t === 'error') reject(new Error(data.toString()));
      });
    });
  });
  return s;
}

const sessions = ids.map(session);
await Promise.all(sessions.map((s) => s.attached));
parentPort.once('message', async () => {
  for (const s of sessions) s.ws.send(JSON.stringify({ t: 'input', id: s.id, d: '\r' }));
  await Promise.all(sessions.map((s) => s.done));
  parentPort.postMessage({ results: sessions.map(({ id, bytes, late, end }) => ({ id, bytes, late, end })) });
});
parentPort.postMessage({ ready: true });
