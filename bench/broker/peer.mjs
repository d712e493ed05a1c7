// The comparison peer: a terminal service built the way such services are
// usually built in Node: node-pty for the pty, @xterm/headless as the screen
// model (with the serialize addon for repaints) and ws for the clients. It
// speaks the subset of the broker's protocol that the benchmark uses: spawn,
// attach, input; it sends spawned, snapshot, data and exit.
// Prints {"port":N} on standard output once it listens.
import pty from 'node-pty';
import headless from '@xterm/headless';
import serialize from '@xterm/addon-serialize';
import { WebSocketServer } from 'ws';

const { Terminal } = headless;
const { SerializeAddon } = serialize;
const sessions = new Map();
const clients = new Set();

function broadcast(message) {
  const text = JSON.stringify(message);
  for (const ws of clients) ws.send(text);
}

function spawn(ws, m) {
  const cols = m.cols ?? 120;
  const rows = m.rows ?? 32;
  const term = new Terminal({ cols, rows, scrollback: 10000, allowProposedApi: true });
  const serializer = new SerializeAddon();
  term.loadAddon(serializer);
  const child = pty.spawn(m.file, m.args ?? [], { name: 'xterm-256color', cols, rows, cwd: m.cwd ?? process.env.HOME, env: process.env });
  const session = { id: m.id, child, term, serializer, subscribers: new Set(), exited: false };
  sessions.set(m.id, session);
  child.onData((d) => {
    term.write(d);
    const text = JSON.stringify({ t: 'data', id: m.id, d });
    for (const sub of session.subscribers) sub.send(text);
  });
  child.onExit(({ exitCode, signal }) => {
    session.exited = true;
    broadcast({ t: 'exit', id: m.id, code: exitCode, signal: signal ?? 0 });
  });
  ws.send(JSON.stringify({ t: 'spawned', id: m.id, pid: child.pid, rid: m.rid }));
}

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('connection', (ws) => {
  clients.add(ws);
  ws.on('close', () => {
    clients.delete(ws);
    for (const s of sessions.values()) s.subscribers.delete(ws);
  });
  ws.on('message', (data) => {
    const m = JSON.parse(data.toString());
    const session = sessions.get(m.id);
    if (m.t === 'spawn') spawn(ws, m);
    else if (m.t === 'attach' && session) {
      session.subscribers.add(ws);
      const s = session;
      ws.send(JSON.stringify({ t: 'snapshot', id: s.id, data: s.serializer.serialize(), cols: s.term.cols, rows: s.term.rows, exit: s.exited }));
    } else if (m.t === 'input' && session) session.child.write(m.d);
  });
});
server.on('listening', () => console.log(JSON.stringify({ port: server.address().port })));
process.on('SIGTERM', () => process.exit(0));
