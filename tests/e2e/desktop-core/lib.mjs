// Shared pieces of the desktop core's end-to-end tests: the driver program,
// private home folders, helper bundles and small clients.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from '../lib/wait.mjs';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');
export const driver = path.join(release, 'desktop', 'pelorin-desktop-core-driver');
export const testBundle = path.join(release, 'test-bundle', 'PelorinCoreTest.app');
export const repoRoot = process.env.PELORIN_ROOT ?? path.resolve(import.meta.dirname, '../../..');
export const standIn = path.join(repoRoot, 'tools', 'devserver', 'bin', 'loomhall');

export { sleep, waitFor };

// Clean-ups run when test `t` ends, the last registered first, so that a home
// folder goes after the programs that write in it and a shell before the server
// it started. Every clean-up runs; the first failure is reported after them.
const cleanupsOf = new WeakMap();
export function atEnd(t, cleanup) {
  let cleanups = cleanupsOf.get(t);
  if (!cleanups) {
    cleanups = [];
    cleanupsOf.set(t, cleanups);
    t.after(async () => {
      let failure = null;
      while (cleanups.length) {
        try { await cleanups.pop()(); } catch (e) { failure ??= e; }
      }
      if (failure) throw failure;
    });
  }
  cleanups.push(cleanup);
}

export function makeHome(t) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-e2e-'));
  atEnd(t, () => fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }));
  return home;
}

// Starts a program in a process group of its own; the group is killed when the test ends.
export function start(t, program, args, { home, env = {}, uid, gid } = {}) {
  const child = spawn(program, args, {
    env: { ...process.env, ...(home ? { HOME: home } : {}), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    uid,
    gid,
  });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { out.stdout += d; });
  child.stderr.on('data', (d) => { out.stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Ended and waited for, so that the next test never meets this one's listeners on the same ports:
  // the whole group, since a server the program started may outlive it by a moment once killed.
  atEnd(t, async () => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000).unref())]);
    await waitFor('the process group gone', () => groupGone(child.pid), 5000, 20).catch(() => {});
  });
  return { child, out, exited };
}

// No process of group `pgid` is left (ended and reaped).
function groupGone(pgid) {
  try {
    process.kill(-pgid, 0);
    return false;
  } catch (e) {
    return e.code === 'ESRCH';
  }
}

export async function run(program, args, { home, env = {} } = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...(home ? { HOME: home } : {}), ...env } });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => child.on('exit', (c) => resolve(c)));
  return { code, stdout, stderr };
}

export async function getJson(port, route, init) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}${route}`, init);
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

export const postJson = (port, route, body) =>
  getJson(port, route, { method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } });

export function portOpen(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// A listener on `host`:`port` owned by another account (nobody); with
// `ipv6Only` an IPv6 wildcard that takes no IPv4 connection, reached on ::1.
export async function foreignListener(t, port, host = '127.0.0.1', { ipv6Only = false } = {}) {
  const options = JSON.stringify({ port, host, ipv6Only });
  const l = start(t, process.execPath,
    ['-e', `require('net').createServer().listen(${options})`], { uid: 65534, gid: 65534 });
  await waitFor(`another user's listener on ${port}`, () => portOpen(port, ipv6Only ? '::1' : '127.0.0.1'));
  return l;
}

// A helper bundle <helpers>/<name>/Contents/MacOS/run that runs `script` with sh.
export function makeHelper(helpers, name, script) {
  const macos = path.join(helpers, name, 'Contents', 'MacOS');
  fs.mkdirSync(macos, { recursive: true });
  fs.writeFileSync(path.join(macos, 'run'), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
}

export const controlSocket = (home) => path.join(home, '.loomhall', 'run', 'control.sock');

// One control exchange: sends `request` (a value, or raw text; null sends nothing) and reads to the end.
export function control(home, request, { halfClose = true } = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect(controlSocket(home));
    let reply = '';
    s.on('data', (d) => { reply += d; });
    s.on('end', () => resolve(reply));
    s.on('error', reject);
    s.on('connect', () => {
      if (request !== null) s.write(typeof request === 'string' ? request : JSON.stringify(request) + '\n');
      if (halfClose) s.end();
    });
  });
}

export async function startControl(t, home, helpers) {
  const server = start(t, driver, ['control', helpers], { home });
  await waitFor('the control socket', () => fs.existsSync(controlSocket(home)));
  return server;
}

// A process counts as gone when it no longer exists or is a zombie nobody has reaped yet.
export function processGone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

export function childrenOf(pid) {
  const out = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

export function processGroupOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

// ---- the desktop shell on the Loomhall stand-in ----

// The environment of a shell whose home, runtime, configuration and data folders lie in `home`.
export function shellEnv(home, extra = {}) {
  const runtime = path.join(home, 'runtime');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return { HOME: home, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: path.join(home, '.config'),
           XDG_DATA_HOME: path.join(home, '.local', 'share'), ...extra };
}

// The port of the server the shell started for `home` (from its port file), else 4580.
export function serverPort(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, '.loomhall', 'port'), 'utf8')).port;
  } catch {
    return 4580;
  }
}

export async function serverAnswers(home) {
  try { return (await fetch(`http://127.0.0.1:${serverPort(home)}/`)).ok; } catch { return false; }
}

// Starts the shell `program`; when the test ends the shell goes first, then the
// server it started in a session of its own, so that its port is free for the next test.
export function startShell(t, program, home, args, env) {
  const app = start(t, program, args, { env });
  atEnd(t, async () => {
    try { process.kill(-app.child.pid, 'SIGKILL'); } catch { /* gone */ }
    try {
      const { pid } = JSON.parse(fs.readFileSync(path.join(home, '.loomhall', 'port'), 'utf8'));
      process.kill(pid, 'SIGKILL');
    } catch { /* no server was started */ }
    await waitFor('the server gone', async () => {
      try { await fetch(`http://127.0.0.1:${serverPort(home)}/`); return false; } catch { return true; }
    }, 5000);
  });
  return app;
}
