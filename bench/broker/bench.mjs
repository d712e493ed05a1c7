// Throughput of the terminal broker: MIB mebibytes of program output go through
// a pty to one attached WebSocket client. Each round measures, side by side, a
// raw pty read loop (the physical limit), pelorin-broker and the Node peer
// (peer.mjs), and counts the bytes that never reached the client. Two streams:
// plain text lines, and the mixed output of a build or test run.
// Then SESSIONS sessions flood at once (SESSION_MIB mebibytes of plain lines
// each, one client each): their rate in all against one session alone on
// the same server (writing as much as they do together), against the peer,
// and the server's peak resident memory and CPU time per MiB (in all, and on
// its main thread: the runtime that writes every connection's messages); the
// same floods through raw pty read loops show how far the kernel's own pty
// path scales from one session to many on this machine.
//
//   node bench.mjs --broker PATH --emit PATH --rawpty PATH [--mib 256] [--rounds 3]
//                  [--stream plain|mixed|both|none] [--only broker]
//                  [--sessions 16] [--session-mib 16] [--client-threads 4]
// (--only runs one contender alone, e.g. to profile it; no ratios then;
// --sessions 0 leaves the many-sessions part out)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import WebSocket from 'ws';
import { statTicks, TICKS_PER_SECOND } from '../lib/proc.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { mib: '256', rounds: '3', stream: 'both', sessions: '16', 'session-mib': '16', 'client-threads': '4' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const required of ['broker', 'emit', 'rawpty']) {
  if (!options[required]) throw new Error(`missing --${required}`);
}

const BLOCK = 65536;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-bench-'));

// One 64 KiB block of output such as a build or test run prints: colours,
// paths, numbers, box drawing and a few other multi-byte characters.
function mixedLine(i) {
  const kind = i % 7;
  return (
      kind === 0 ? `\x1b[1;34m[${String(i % 1000).padStart(3)}/999]\x1b[0m Compiling src/module_${i % 97}/unit_${i}.cpp -O2 -g -std=c++23`
      : kind === 1 ? `\x1b[32m✓\x1b[0m test_case_${i} passes (${(i * 7) % 400} ms)`
      : kind === 2 ? `src/parser/token_${i % 31}.rs:${i % 2000}:${i % 80}: \x1b[33mwarning\x1b[0m: unused variable \`value_${i}\``
      : kind === 3 ? `  │ ${'─'.repeat(i % 40)} ${i.toString(16).padStart(8, '0')} │`
      : kind === 4 ? `${new Date(1700000000000 + i * 1000).toISOString()} INFO  request id=${(i * 2654435761) % 4294967296} path=/api/v1/items/${i} status=200 took=${i % 50}ms`
      : kind === 5 ? `\x1b[2K\r\x1b[36mDownloading\x1b[0m [${'#'.repeat(i % 30).padEnd(30, '.')}] ${i % 100}% éàü`
      : `    at Object.<anonymous> (/home/user/project/lib/file_${i % 13}.js:${i % 300}:${i % 40})`);
}

// Plain ASCII lines of 30 to 110 characters, as a log or a listing prints them.
const WORDS = 'the quick brown fox jumps over a lazy dog while seven tired wizards count sheep'.split(' ');
function plainLine(i) {
  const words = [`${String(i).padStart(6, '0')}`];
  for (let n = 0, len = 30 + ((i * 37) % 81); words.join(' ').length < len; n++) words.push(WORDS[(i + n * 3) % WORDS.length]);
  return words.join(' ');
}

function makeBlock(lineAt) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < BLOCK - 200; i++) {
    const line = lineAt(i);
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  let text = lines.join('\n') + '\n';
  const pad = BLOCK - Buffer.byteLength(text);
  text += 'x'.repeat(pad - 1) + '\n';
  return { text, newlines: text.split('\n').length - 1 };
}

const streams = [
  ['plain lines', plainLine, 'plain'],
  ['mixed output', mixedLine, 'mixed'],
].filter(([, , key]) => options.stream === 'both' || options.stream === key);
if (streams.length === 0 && options.stream !== 'none') throw new Error(`unknown --stream ${options.stream}`);
const count = Math.round((Number(options.mib) * 1024 * 1024) / BLOCK);
// The stream being measured: its block file and the bytes the client must get.
let blockPath;
let expected;
function useStream(lineAt, key) {
  const block = makeBlock(lineAt);
  blockPath = path.join(work, `${key}.txt`);
  fs.writeFileSync(blockPath, block.text);
  // The echo of the starting CR ("\r\n") plus every block with ONLCR's CR per LF.
  expected = 2 + count * (BLOCK + block.newlines);
}

function runRaw() {
  const out = execFileSync(options.rawpty, [options.emit, blockPath, String(count)], { encoding: 'utf8' });
  const { bytes, seconds } = JSON.parse(out);
  return { bytes, late: 0, seconds };
}

// Drives one session of the broker protocol (also spoken by the peer).
function runClient(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 1 << 30 });
    const id = 'bench';
    let start = 0;
    let bytes = 0;
    let late = 0;
    let seconds = null;
    ws.on('error', reject);
    ws.on('open', () => ws.send(JSON.stringify({ t: 'spawn', id, file: options.emit, args: [blockPath, String(count)], cols: 120, rows: 32, rid: 1 })));
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      if (m.t === 'data' && m.id === id) {
        const n = Buffer.byteLength(m.d);
        if (seconds === null) bytes += n;
        else late += n;
      } else if (m.t === 'spawned') ws.send(JSON.stringify({ t: 'attach', id }));
      else if (m.t === 'snapshot') {
        start = performance.now();
        ws.send(JSON.stringify({ t: 'input', id, d: '\r' }));
      } else if (m.t === 'exit' && m.id === id) {
        seconds = (performance.now() - start) / 1000;
        // Data that comes after the exit message is counted, not timed.
        setTimeout(() => {
          ws.terminate();
          resolve({ bytes, late, seconds });
        }, 500);
      } else if (m.t === 'error') reject(new Error(data.toString()));
    });
  });
}

// The server's peak resident memory so far, in MiB.
function peakRssMib(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

// CPU seconds that process `pid` has used in all (threads that ended count
// too) and on its main thread, which is the broker's runtime.
function cpuSeconds(pid) {
  const seconds = (file) => statTicks(file).own / TICKS_PER_SECOND;
  return { all: seconds(`/proc/${pid}/stat`), main: seconds(`/proc/${pid}/task/${pid}/stat`) };
}

// Starts a fresh broker and runs `clients` (url, pid) against it.
async function withBroker(clients) {
  const home = fs.mkdtempSync(path.join(work, 'home-'));
  const child = spawn(options.broker, [], { env: { ...process.env, HOME: home, LH_HOME: home, LH_BROKER_PORT: '0' }, stdio: 'ignore' });
  const stateFile = path.join(home, 'broker.json');
  let state;
  for (let i = 0; i < 500 && !state; i++) {
    try {
      state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    } catch {
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  if (!state) throw new Error('the broker did not publish broker.json');
  try {
    return await clients(`ws://127.0.0.1:${state.port}/?token=${state.token}`, child.pid);
  } finally {
    child.kill('SIGTERM');
  }
}

// Starts a fresh peer and runs `clients` (url, pid) against it.
async function withPeer(clients) {
  const child = spawn(process.execPath, [path.join(here, 'peer.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  try {
    return await clients(`ws://127.0.0.1:${JSON.parse(line).port}`, child.pid);
  } finally {
    child.kill('SIGTERM');
  }
}

const runBroker = () => withBroker(runClient);
const runPeer = () => withPeer(runClient);

const contenders = [
  ['raw pty read loop', runRaw, 'raw'],
  ['pelorin-broker', runBroker, 'broker'],
  ['node-pty + ws + xterm', runPeer, 'peer'],
].filter(([, , key]) => !options.only || options.only === key);
const rate = (r) => r.bytes / r.seconds / 1e6;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

for (const [streamName, lineAt, key] of streams) {
  useStream(lineAt, key);
  const results = new Map(contenders.map(([name]) => [name, []]));
  console.log(`${options.mib} MiB of ${streamName} (${expected} bytes at the client) through a pty, ${options.rounds} rounds`);
  for (let round = 1; round <= Number(options.rounds); round++) {
    for (const [name, run] of contenders) {
      const r = await run();
      results.get(name).push(r);
      console.log(`  round ${round}  ${name.padEnd(22)} ${rate(r).toFixed(1).padStart(7)} MB/s  ${r.seconds.toFixed(2)} s  lost ${expected - r.bytes - r.late}  after exit ${r.late}`);
    }
  }
  const summary = new Map([...results].map(([name, rs]) => [name, { rate: median(rs.map(rate)), lost: Math.max(...rs.map((r) => expected - r.bytes - r.late)), late: Math.max(...rs.map((r) => r.late)) }]));
  console.log('median throughput, worst loss:');
  for (const [name, s] of summary) console.log(`  ${name.padEnd(22)} ${s.rate.toFixed(1).padStart(7)} MB/s  lost ${s.lost}  after exit ${s.late}`);
  if (!options.only) {
    const broker = summary.get('pelorin-broker').rate;
    console.log(`broker / raw pty read loop: ${(broker / summary.get('raw pty read loop').rate).toFixed(2)}  (target at least 0.60)`);
    console.log(`broker / node-pty peer:     ${(broker / summary.get('node-pty + ws + xterm').rate).toFixed(2)}  (target at least 3)`);
  }
  console.log('');
}
// Runs `n` sessions of `blocks` blocks of plain lines each at once against the
// server at `url` (whose process is `pid`), each with a client of its own, the
// clients spread over worker threads. The time runs from "go" to the last
// session's exit.
async function runSessions(n, blocks, url, pid) {
  const threads = Math.min(n, Number(options['client-threads']));
  const ids = Array.from({ length: n }, (_, i) => `s${i}`);
  const workers = Array.from({ length: threads }, (_, t) => new Worker(path.join(here, 'sessions.mjs'), {
    workerData: { url, ids: ids.filter((_, i) => i % threads === t), file: options.emit, args: [blockPath, String(blocks)] },
  }));
  try {
    const message = (w, key) => new Promise((resolve, reject) => {
      w.on('error', reject);
      w.on('message', (m) => m[key] && resolve(m[key]));
    });
    await Promise.all(workers.map((w) => message(w, 'ready')));
    const done = workers.map((w) => message(w, 'results'));
    const start = performance.timeOrigin + performance.now();
    for (const w of workers) w.postMessage('go');
    const results = (await Promise.all(done)).flat();
    const bytes = results.reduce((sum, r) => sum + r.bytes, 0);
    const late = results.reduce((sum, r) => sum + r.late, 0);
    const seconds = (Math.max(...results.map((r) => r.end)) - start) / 1000;
    return { bytes, late, lost: n * (2 + blocks * (BLOCK + sessionNewlines)) - bytes - late, seconds, rss: peakRssMib(pid), cpu: cpuSeconds(pid) };
  } finally {
    for (const w of workers) await w.terminate();
  }
}

// The same flood through raw pty read loops (rawpty), `n` at once: what the
// kernel's pty path alone allows on this machine, one session against many.
async function runRawSessions(n, blocks) {
  const start = performance.now();
  const runs = Array.from({ length: n }, () => new Promise((resolve, reject) => {
    const child = spawn(options.rawpty, [options.emit, blockPath, String(blocks)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(out).bytes) : reject(new Error(`rawpty exited with ${code}`))));
  }));
  const bytes = (await Promise.all(runs)).reduce((sum, b) => sum + b, 0);
  return { bytes, late: 0, seconds: (performance.now() - start) / 1000 };
}

const sessions = Number(options.sessions);
let sessionCount = 0;
let sessionNewlines = 0;
if (sessions > 0) {
  sessionCount = Math.round((Number(options['session-mib']) * 1024 * 1024) / BLOCK);
  const block = makeBlock(plainLine);
  blockPath = path.join(work, 'sessions.txt');
  fs.writeFileSync(blockPath, block.text);
  sessionNewlines = block.newlines;
  expected = 2 + sessionCount * (BLOCK + block.newlines);
  // The one session writes as much as all the sessions together, so that its
  // rate is taken over as long a run (a run of a fraction of a second mostly
  // measures the start and the scheduler's mood).
  const many = [
    ['pelorin-broker, 1 session', () => withBroker((url, pid) => runSessions(1, sessionCount * sessions, url, pid)), 'broker'],
    [`pelorin-broker, ${sessions} sessions`, () => withBroker((url, pid) => runSessions(sessions, sessionCount, url, pid)), 'broker'],
    [`node-pty peer, ${sessions} sessions`, () => withPeer((url, pid) => runSessions(sessions, sessionCount, url, pid)), 'peer'],
    ['raw pty read loop, 1', () => runRawSessions(1, sessionCount * sessions), 'raw'],
    [`raw pty read loop, ${sessions}`, () => runRawSessions(sessions, sessionCount), 'raw'],
  ].filter(([, , key]) => !options.only || options.only === key);
  const results = new Map(many.map(([name]) => [name, []]));
  console.log(`${sessions} sessions at once, ${options['session-mib']} MiB of plain lines each (${expected} bytes at each client), ${options.rounds} rounds`);
  for (let round = 1; round <= Number(options.rounds); round++) {
    for (const [name, run] of many) {
      const r = await run();
      results.get(name).push(r);
      // CPU per MiB delivered: the server in all, and its main thread alone.
      const perMib = (s) => ((s * 1e3) / (r.bytes / 1048576)).toFixed(1);
      if (!r.cpu) {
        console.log(`  round ${round}  ${name.padEnd(28)} ${rate(r).toFixed(1).padStart(7)} MB/s in all  ${r.seconds.toFixed(2)} s`);
        continue;
      }
      console.log(`  round ${round}  ${name.padEnd(28)} ${rate(r).toFixed(1).padStart(7)} MB/s in all  ${r.seconds.toFixed(2)} s  peak RSS ${r.rss.toFixed(0).padStart(4)} MiB  lost ${r.lost}  after exit ${r.late}  CPU ${perMib(r.cpu.all)} ms/MiB (main thread ${perMib(r.cpu.main)})`);
    }
  }
  const summary = new Map([...results].map(([name, rs]) => [name, { rate: median(rs.map(rate)), rss: Math.max(...rs.map((r) => r.rss)), lost: Math.max(...rs.map((r) => r.lost)) }]));
  console.log('median throughput in all, highest peak RSS, worst loss:');
  for (const [name, s] of summary) {
    // The raw loops keep nothing and count no loss: their rate alone.
    const server = Number.isNaN(s.rss) ? '' : `  peak RSS ${s.rss.toFixed(0).padStart(4)} MiB  lost ${s.lost}`;
    console.log(`  ${name.padEnd(28)} ${s.rate.toFixed(1).padStart(7)} MB/s${server}`);
  }
  if (!options.only) {
    const [one, all, peer, rawOne, rawAll] = many.map(([name]) => summary.get(name));
    console.log(`broker ${sessions} sessions / 1 session:       ${(all.rate / one.rate).toFixed(2)}  (target at least 3)`);
    console.log(`raw loops ${sessions} at once / 1 loop:        ${(rawAll.rate / rawOne.rate).toFixed(2)}  (the kernel's pty path alone)`);
    console.log(`broker ${sessions} sessions / ${sessions} raw loops:     ${(all.rate / rawAll.rate).toFixed(2)}`);
    console.log(`broker ${sessions} sessions / peer ${sessions} sessions: ${(all.rate / peer.rate).toFixed(2)}`);
    console.log(`broker peak RSS with ${sessions} sessions:     ${all.rss.toFixed(0)} MiB  (target at most ${64 + 8 * sessions} MiB: 64 + 8 a session)`);
  }
  console.log('');
}
fs.rmSync(work, { recursive: true, force: true });
