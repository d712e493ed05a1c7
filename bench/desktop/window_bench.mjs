// The desktop shell's window against the window a user would otherwise open,
// `chromium --app=<url>`, side by side in one run on the same page:
//   launch to page loaded (median of several launches),
//   memory after load (PSS summed over the program and all its processes),
//   CPU while idle for a minute (per cent of one core).
// A small HTTP server plays this user's Loomhall server on 127.0.0.1:4580 (port
// file and all), so the shell opens /?app=1 on it at once; the page reports
// its load event back. Run through bench/desktop/run.sh.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { descendants, processTicks, threadRatesBetween, threadRunTimes, TICKS_PER_SECOND } from '../lib/proc.mjs';

const shellExe = process.argv[2];
const launches = Number(process.env.BENCH_LAUNCHES ?? 5);
const idleSeconds = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const port = 4580;
const url = `http://127.0.0.1:${port}/?app=1`;

// A page of about the weight of a small app shell: some layout, text and a script.
const page = `<!doctype html><html><head><meta charset="utf-8"><title>Pelorin</title>
<style>body{font:13px system-ui;margin:0;display:grid;grid-template-columns:240px 1fr;height:100vh}
nav{background:#15161a;color:#a8a8b0;padding:12px}main{padding:16px}li{margin:4px 0}</style></head>
<body><nav><ul>${Array.from({ length: 40 }, (_, i) => `<li>Session ${i + 1}</li>`).join('')}</ul></nav>
<main><h1>Sessions</h1>${'<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>'.repeat(30)}</main>
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script></body></html>`;

let onLoaded = null;
const server = http.createServer((req, res) => {
  if (req.url === '/loaded') {
    res.end('ok');
    if (onLoaded) onLoaded(Date.now());
    return;
  }
  if (req.url.startsWith('/api/')) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));

function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-bench-'));
  const state = path.join(home, '.loomhall');
  fs.mkdirSync(state, { mode: 0o700 });
  fs.writeFileSync(path.join(state, 'port'), JSON.stringify({ port, pid: process.pid }) + '\n', { mode: 0o600 });
  fs.mkdirSync(path.join(home, 'runtime'), { mode: 0o700 });
  return home;
}

const peers = {
  shell: (home) => [shellExe, [], { HOME: home, XDG_RUNTIME_DIR: path.join(home, 'runtime') }],
  chromium: (home) => ['chromium', [`--app=${url}`, `--user-data-dir=${path.join(home, 'chromium')}`, '--no-first-run',
    '--no-default-browser-check', '--password-store=basic', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])], { HOME: home }],
};

function launch(name) {
  const home = makeHome();
  const [program, args, env] = peers[name](home);
  const loaded = new Promise((resolve) => { onLoaded = resolve; });
  const started = Date.now();
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: 'ignore', detached: true });
  return { child, home, started, loaded };
}

async function stop(run) {
  try { process.kill(-run.child.pid, 'SIGKILL'); } catch { /* gone */ }
  await sleep(300);
  fs.rmSync(run.home, { recursive: true, force: true });
}

// PSS in KiB per process name, summed, and the RSS of all of them.
// PSS divides each shared page among all the processes of the machine that
// map it, so the same program measures less while other programs on the
// machine run the same libraries (other WebKit or Chromium processes): RSS,
// which counts a page shared within the program once per process, does not
// move with them and tells such a run apart.
function memoryOf(pids) {
  const byName = {};
  let rss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (m) byName[name] = (byName[name] ?? 0) + Number(m[1]);
      rss += Number(rollup.match(/^Rss:\s+(\d+) kB/m)?.[1] ?? 0);
    } catch { /* ended */ }
  }
  return { byName, rss };
}

// The program's CPU ticks split three ways: its first process, its live
// descendants (web processes and the like) and the children it has reaped.
function cpuTicks(root) {
  const first = processTicks(root);
  let live = 0;
  for (const pid of descendants(root).slice(1)) live += processTicks(pid).own;
  return { own: first.own, live, reaped: first.reaped };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = {};
for (const name of Object.keys(peers)) {
  // One launch first that is not counted: the session's first start of each
  // program brings up shared services (the accessibility bus, font caches).
  {
    const warm = launch(name);
    await Promise.race([warm.loaded, sleep(30000)]);
    await stop(warm);
  }
  const times = [];
  for (let i = 0; i < launches; i++) {
    const run = launch(name);
    const at = await Promise.race([run.loaded, sleep(30000).then(() => null)]);
    if (at === null) throw new Error(`${name}: the page did not load within 30 s`);
    times.push(at - run.started);
    const last = i === launches - 1;
    if (!last) {
      await stop(run);
      continue;
    }
    await sleep(10000);  // let the work after a load (collection, cache trimming) settle
    const { byName, rss } = memoryOf(descendants(run.child.pid));
    const memory = Object.values(byName).reduce((a, b) => a + b, 0);
    const pids = descendants(run.child.pid);
    const before = cpuTicks(run.child.pid);
    const threadsBefore = threadRunTimes(pids);
    await sleep(idleSeconds * 1000);
    const after = cpuTicks(run.child.pid);
    const threads = threadRatesBetween(threadsBefore, threadRunTimes(descendants(run.child.pid)), idleSeconds);
    const percent = (key) => (after[key] - before[key]) / TICKS_PER_SECOND / idleSeconds * 100;
    const split = { own: percent('own'), live: percent('live'), reaped: percent('reaped') };
    results[name] = { launchMs: median(times), launches: times, pssMiB: memory / 1024, rssMiB: rss / 1024,
                      idleCpuPercent: split.own + split.live + split.reaped, split, processes: pids.length, byName,
                      threads };
    await stop(run);
  }
}
server.close();

const s = results.shell, c = results.chromium;
const row = (what, a, b, unit, target) =>
  console.log(`${what.padEnd(26)} shell ${a.toFixed(2).padStart(9)} ${unit.padEnd(4)} chromium ${b.toFixed(2).padStart(9)} ${unit.padEnd(4)}` +
              ` ratio ${(a / b).toFixed(2)}x${target ? `  (target ${target})` : ''}`);
console.log(`launch times (ms): shell ${s.launches.join(' ')}; chromium ${c.launches.join(' ')}`);
const mib = (byName) => Object.entries(byName).map(([n, k]) => `${n} ${(k / 1024).toFixed(1)}`).join(', ');
console.log(`processes measured: shell ${s.processes} (${mib(s.byName)} MiB); chromium ${c.processes} (${mib(c.byName)} MiB)`);
row('launch to page loaded', s.launchMs, c.launchMs, 'ms', '<= 0.75x');
row('memory after load (PSS)', s.pssMiB, c.pssMiB, 'MiB', '<= 0.55x');
row('memory after load (RSS)', s.rssMiB, c.rssMiB, 'MiB', '');
row(`idle CPU over ${idleSeconds} s`, s.idleCpuPercent, c.idleCpuPercent, '%', '<= 0.5x');
const split = ({ own, live, reaped }) =>
  `own ${own.toFixed(2)}%, live children ${live.toFixed(2)}%, reaped children ${reaped.toFixed(2)}%`;
console.log(`idle CPU split: shell ${split(s.split)}; chromium ${split(c.split)}`);
// Per thread of the shell's live processes: CPU and wake-ups, which the
// pollers' costs are mostly made of.
console.log('shell idle CPU by thread (ms/s, wake-ups/s):');
for (const t of s.threads.slice(0, 14)) {
  console.log(`  ${t.msPerSecond.toFixed(3).padStart(7)} ${t.runsPerSecond.toFixed(2).padStart(6)}  ${t.key}`);
}
