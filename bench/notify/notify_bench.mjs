// Measures the notification poller (run by pelorin-notify-driver) against the
// Loomhall stand-in and the tests' notification service:
//  - idle CPU: user + system time of the poller's process over BENCH_IDLE_SECONDS
//    with 200 notes listed and unchanged, as a share of one core
//    (target: under 0.05%), and apart from it the time of any child processes;
//    the port check of every request reads the kernel and starts none;
//  - latency: from the moment a note's "at" changes in the stand-in's list to
//    the service's Notify call, BENCH_CHANGES times at random points of the
//    poll interval (target: at most one interval, 2000 ms, plus 50 ms).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { processTicks, TICKS_PER_SECOND, waitFor } from '../lib/proc.mjs';

const build = process.argv[2];
const root = path.resolve(import.meta.dirname, '../..');
const idleSeconds = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const changes = Number(process.env.BENCH_CHANGES ?? 10);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-notify-bench-'));
const children = [];
const ticket = 'ab'.repeat(32);

function launch(program, args, opts = {}) {
  const child = spawn(program, args, { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'inherit'], ...opts });
  children.push(child);
  return child;
}


try {
  const service = launch(path.join(build, 'desktop', 'pelorin-test-notification-server'), []);
  const notifies = [];
  let ready = false;
  readline.createInterface({ input: service.stdout }).on('line', (line) => {
    const v = JSON.parse(line);
    if (v.ready) ready = true; else if (v.call === 'Notify') notifies.push(v);
  });
  await waitFor('the notification service', () => ready);

  launch(path.join(root, 'tools', 'devserver', 'bin', 'loomhall'), ['--no-open']);
  const base = 'http://127.0.0.1:4580';
  await waitFor('the stand-in', () => fetch(`${base}/__devserver/info`).then((r) => r.ok, () => false));
  fetch(`${base}/api/window/attach`, { method: 'POST', body: JSON.stringify({ token: ticket }) }).catch(() => {});
  const notes = (marker) => Array.from({ length: 200 }, (_, i) =>
    ({ id: `note-${i}`, at: i === 0 ? marker : 1, title: `Session ${i} needs you`, body: 'Waiting for an answer',
       actions: [{ id: 'open', label: 'Show' }, { id: 'later', label: 'Later' }] }));
  const setList = async (marker) => (await (await fetch(`${base}/__devserver/notify`,
    { method: 'POST', body: JSON.stringify({ notes: notes(marker) }) })).json()).changedAt;
  await setList(0);

  const poller = launch(path.join(build, 'desktop', 'pelorin-notify-driver'), ['poll', ticket]);
  await waitFor('200 notes shown', () => notifies.length >= 200, 30000);
  await sleep(2500);  // past the first cycles

  const t0 = process.hrtime.bigint();
  const c0 = processTicks(poller.pid);
  await sleep(idleSeconds * 1000);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const c1 = processTicks(poller.pid);
  const cpuShare = (c1.own - c0.own) / TICKS_PER_SECOND / seconds;
  const childShare = (c1.reaped - c0.reaped) / TICKS_PER_SECOND / seconds;
  const shownDuringIdle = notifies.length - 200;

  const latencies = [];
  for (let i = 1; i <= changes; ++i) {
    await sleep(Math.random() * 2000);
    const before = notifies.length;
    const changedAt = await setList(i);
    const shown = await waitFor('the changed note shown', () => notifies.length > before && notifies.at(-1), 10000);
    latencies.push(shown.at - changedAt);
  }
  latencies.sort((a, b) => a - b);
  const result = {
    idleSeconds: Math.round(seconds), idleCpuPercentOfOneCore: +(cpuShare * 100).toFixed(4),
    portCheckChildrenCpuPercent: +(childShare * 100).toFixed(4),
    notifyCallsWhileIdle: shownDuringIdle,
    latencyMs: { min: latencies[0], median: latencies[Math.floor(latencies.length / 2)], max: latencies.at(-1) },
    targets: { idleCpuPercent: 0.05, latencyMaxMs: 2050 },
  };
  console.log(JSON.stringify(result, null, 2));
  if (result.idleCpuPercentOfOneCore >= 0.05) console.log('idle CPU is above the target');
  if (latencies.at(-1) > 2050) console.log('a change took longer than one interval plus 50 ms');
} finally {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(home, { recursive: true, force: true });
}
