// Starts the built broker the way its clients find it: a fresh state folder
// (LH_HOME), a system-chosen port (LH_BROKER_PORT=0), port and token read
// from broker.json. Keeps the broker's log for the tests to inspect.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { until } from './wait.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../../..');

export const brokerPath =
  process.env.PELORIN_BROKER ??
  path.join(process.env.PELORIN_RELEASE ?? path.join(repo, 'build/release'), 'broker/pelorin-broker');

let probe;
// The probe child (fixtures/probe.c): taken from PELORIN_BROKER_PROBE when the
// stage script built it, otherwise compiled once per test process.
export function probePath() {
  if (probe) return probe;
  if (process.env.PELORIN_BROKER_PROBE) return (probe = process.env.PELORIN_BROKER_PROBE);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-probe-'));
  probe = path.join(dir, 'probe');
  execFileSync('cc', ['-O2', '-o', probe, path.join(here, '../fixtures/probe.c')]);
  return probe;
}

export function tempDir(prefix = 'pelorin-broker-') {
  return fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
}

// Runs the broker to its end (modes that exit by themselves) and returns its
// status and output.
export function runBroker(args, { env = {}, cwd, timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(brokerPath, args, { env: { ...process.env, ...env }, cwd });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`broker ${args.join(' ')} did not end within ${timeout} ms; stderr: ${stderr}`));
    }, timeout);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

export class Broker {
  constructor(child, { home, stateDir, ownsDirs }) {
    this.child = child;
    this.pid = child.pid;
    this.home = home;
    this.stateDir = stateDir;
    this.stateFile = path.join(stateDir, 'broker.json');
    this.ownsDirs = ownsDirs;
    this.log = '';
    this.exit = null;
    this.listeners = new Set();
    child.stderr.on('data', (d) => {
      this.log += d;
      this.notify();
    });
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.exit = { code, signal, at: Date.now() };
        this.notify();
        resolve(this.exit);
      });
    });
  }

  notify() {
    for (const listener of this.listeners) listener();
  }

  get url() {
    return `ws://127.0.0.1:${this.port}/?token=${this.token}`;
  }

  logLines() {
    return this.log.split('\n').filter((line) => line.length > 0);
  }

  // Waits for a log line matching `pattern` and returns it.
  waitForLog(pattern, timeout = 10000) {
    return until(this, () => this.logLines().find((line) => pattern.test(line)), timeout, `log line ${pattern}`);
  }

  waitForExit(timeout = 10000) {
    return until(this, () => this.exit ?? undefined, timeout, 'broker exit');
  }

  signal(name) {
    process.kill(this.pid, name);
  }

  async stop() {
    if (this.exit && (this.exit.signal || this.exit.code !== 0)) {
      // A broker that crashed or failed before the test stopped it: show its log.
      process.stderr.write(`pelorin-broker ${this.pid} ended with ${this.exit.signal ?? this.exit.code}; its log:\n${this.log}\n`);
    }
    if (!this.exit) {
      this.child.kill('SIGTERM');
      try {
        await this.waitForExit(5000);
      } catch {
        this.child.kill('SIGKILL');
        await this.exited;
      }
    }
    if (this.ownsDirs) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Starts a broker and waits until it has published broker.json. Options:
// env (merged over ours; a null value removes the variable), args, home and
// stateDir (fresh temp folders by default), wrap (a command line to start
// the broker through, e.g. the probe's exec-masked mode).
export async function startBroker({ env = {}, args = [], home, stateDir, wrap = [], timeout = 10000 } = {}) {
  const ownsDirs = !home;
  home ??= tempDir();
  stateDir ??= path.join(home, 'state');
  const merged = { ...process.env, HOME: home, LH_HOME: stateDir, LH_BROKER_PORT: '0' };
  for (const [name, value] of Object.entries(env)) {
    if (value === null) delete merged[name];
    else merged[name] = value;
  }
  const command = wrap.length ? wrap[0] : brokerPath;
  const commandArgs = wrap.length ? [...wrap.slice(1), brokerPath, ...args] : args;
  const child = spawn(command, commandArgs, { env: merged, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
  const broker = new Broker(child, { home, stateDir, ownsDirs });
  const state = await until(
    broker,
    () => {
      if (broker.exit) throw new Error(`broker ended during start-up (${JSON.stringify(broker.exit)}): ${broker.log}`);
      try {
        const text = fs.readFileSync(broker.stateFile, 'utf8');
        const parsed = JSON.parse(text);
        return parsed.pid === broker.pid ? { text, parsed } : undefined;
      } catch {
        return undefined;
      }
    },
    timeout,
    'broker.json',
    25,
  );
  broker.stateText = state.text;
  broker.state = state.parsed;
  broker.port = state.parsed.port;
  broker.token = state.parsed.token;
  // broker.json is published before the signal watchers are installed; a
  // hello answered by the main loop means start-up is complete.
  await helloRoundTrip(broker.url);
  return broker;
}

function helloRoundTrip(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.once('error', reject);
    ws.once('open', () => ws.send('{"t":"hello"}'));
    ws.once('message', () => {
      ws.terminate();
      resolve();
    });
  });
}
