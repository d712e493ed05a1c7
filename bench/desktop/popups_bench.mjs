// The shell's pollers and small windows, measured in one run beside chromium:
//  - idle CPU over BENCH_IDLE_SECONDS of the whole shell (all its processes)
//    with the tray, card and status pollers running, the pill shown and the
//    card loaded; apart from it the shell process's own time, the time of its
//    reaped children (the shell starts none while idle) and that of its
//    long-lived unnamed threads (the pollers, the hover thread, the attach and
//    notification threads). Target: the pollers under 0.1% of one core.
//  - PSS that each extra window adds to the whole shell, beside the PSS that a
//    second `chromium --app` window adds to a running one (target: each below
//    chromium's), and the shell's private memory it adds. The shell's server-page
//    windows share one web process, so a window's cost is what the whole tree
//    gains or loses with it, never one process's size: the card's page
//    (answered only once the pill has loaded, as the card never closes: a
//    close request hides it), the status window (built when the server asks
//    for it) and the pill (the drop when it is closed, the other two keeping
//    the shared process).
// The Loomhall stand-in runs in this process on 127.0.0.1:4580 with its port
// file, so the shell uses it at once. Run through bench/desktop/run.sh.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { createStandIn } from '../../tools/devserver/index.mjs';
import { commandName, descendants, privateKiB, processTicks, pssKiB, statTicks, TICKS_PER_SECOND } from '../lib/proc.mjs';

const [shellExe, probe] = process.argv.slice(2);
const idleSeconds = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const settleMs = 10000;
const port = 4580;
const base = `http://127.0.0.1:${port}`;
const exec = promisify(execFile);

const server = createStandIn();
// The card's page is held back until the bench lets it through, so that the
// shell can be measured with the pill loaded and the card's page not.
const [serve] = server.listeners('request');
server.removeAllListeners('request');
let heldCardPages = [];
server.on('request', (req, res) => {
  if (heldCardPages && req.url.startsWith('/card.html')) return heldCardPages.push(() => serve(req, res));
  return serve(req, res);
});
const releaseCardPages = () => {
  const held = heldCardPages;
  heldCardPages = null;
  for (const answer of held) answer();
};
await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
const control = (route, body) => fetch(`${base}/__devserver${route}`, { method: 'POST', body: JSON.stringify(body) });

function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-popups-bench-'));
  const state = path.join(home, '.loomhall');
  fs.mkdirSync(state, { mode: 0o700 });
  fs.writeFileSync(path.join(state, 'port'), JSON.stringify({ port, pid: process.pid }) + '\n', { mode: 0o600 });
  fs.mkdirSync(path.join(home, 'runtime'), { mode: 0o700 });
  return home;
}

// PSS and private memory in KiB of every process of the tree, by pid.
function pssTree(root) {
  return Object.fromEntries(descendants(root).map((pid) =>
    [pid, { name: commandName(pid), kib: pssKiB(pid), privateKib: privateKiB(pid) }]));
}
// Both sums of a tree; `minus` gives what one tree holds more than another.
const total = (tree) => Object.values(tree).reduce((a, p) => ({ ...a, pss: a.pss + p.kib, own: a.own + p.privateKib }),
                                                   { pss: 0, own: 0, tree });
const minus = (a, b) => ({ pss: a.pss - b.pss, own: a.own - b.own, by: privateChange(a.tree, b.tree) });
// Private memory each process gained from tree `b` to tree `a`, by process name.
function privateChange(a, b) {
  const change = {};
  for (const [pid, p] of Object.entries(a)) change[p.name] = (change[p.name] ?? 0) + p.privateKib - (b[pid]?.privateKib ?? 0);
  for (const [pid, p] of Object.entries(b)) if (!(pid in a)) change[p.name] = (change[p.name] ?? 0) - p.privateKib;
  return Object.entries(change).map(([name, kib]) => `${name} ${mib(kib)}`).join(', ');
}

function treeTicks(root) {
  let ticks = 0;
  for (const pid of descendants(root)) ticks += processTicks(pid).own;
  return ticks;
}
// Ticks of the shell's unnamed threads other than the main one, by thread id.
function unnamedThreads(pid) {
  const name = commandName(pid);
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    if (Number(tid) === pid) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() !== name) continue;
      out[tid] = statTicks(`/proc/${pid}/task/${tid}/stat`).own;
    } catch { /* ended */ }
  }
  return out;
}

const percent = (ticks) => ticks / TICKS_PER_SECOND / idleSeconds * 100;
const mib = (kib) => (kib / 1024).toFixed(1);
const children = [];
function launch(program, args, env) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: 'ignore', detached: true });
  children.push(child);
  return child;
}
const kill = (child) => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } };

async function windowId(name) {
  for (let i = 0; i < 200; i++) {
    try {
      const { stdout } = await exec('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]);
      const id = stdout.split('\n').filter(Boolean)[0];
      if (id) return id;
    } catch { /* not yet */ }
    await sleep(100);
  }
  throw new Error(`no window named ${name}`);
}

try {
  // ---- the shell ----
  const home = makeHome();
  const shell = launch(shellExe, ['--hidden'], { HOME: home, XDG_RUNTIME_DIR: path.join(home, 'runtime') });
  const pid = shell.pid;
  const pill = await windowId('Pelorin notes');
  while (heldCardPages.length === 0) await sleep(100);
  await sleep(settleMs);
  const withPillOnly = pssTree(pid);
  releaseCardPages();
  await sleep(settleMs);
  const processes = descendants(pid).length;

  const threadsBefore = unnamedThreads(pid);
  const procBefore = processTicks(pid);
  const treeBefore = treeTicks(pid);
  await sleep(idleSeconds * 1000);
  const threadsAfter = unnamedThreads(pid);
  const procAfter = processTicks(pid);
  const treeAfter = treeTicks(pid);
  let threadTicks = 0;
  for (const [tid, ticks] of Object.entries(threadsAfter)) if (tid in threadsBefore) threadTicks += ticks - threadsBefore[tid];

  const withPillAndCard = pssTree(pid);
  await control('/popups/status-page', { through: false, controls: [] });
  await control('/popups/card', { connected: true, show: false, status: true });
  await windowId('Pelorin status');
  await sleep(settleMs);
  const withStatus = pssTree(pid);
  await exec(probe, ['close', pill]);
  await sleep(settleMs);
  const withoutPill = pssTree(pid);

  const cardAdds = minus(total(withPillAndCard), total(withPillOnly));
  const statusAdds = minus(total(withStatus), total(withPillAndCard));
  const pillAdds = minus(total(withStatus), total(withoutPill));
  kill(shell);

  // ---- chromium: a second --app window on a running one ----
  const chromeHome = makeHome();
  const chromeArgs = (page) => [`--app=${base}${page}`, `--user-data-dir=${path.join(chromeHome, 'chromium')}`,
    '--no-first-run', '--no-default-browser-check', '--password-store=basic',
    ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
  const chrome = launch('chromium', chromeArgs('/?app=1'), { HOME: chromeHome });
  await sleep(settleMs + 5000);
  const oneWindow = total(pssTree(chrome.pid));
  const second = launch('chromium', chromeArgs('/card.html?app=1'), { HOME: chromeHome });
  await sleep(settleMs);
  const twoWindows = total(pssTree(chrome.pid));
  const chromeAdds = minus(twoWindows, oneWindow);
  kill(second);
  kill(chrome);

  const pollerShare = percent(threadTicks);
  console.log(`idle over ${idleSeconds} s with the pollers running (per cent of one core):`);
  console.log(`  whole shell (${processes} processes)   ${percent(treeAfter - treeBefore).toFixed(3)}%`);
  console.log(`  shell process, own time        ${percent(procAfter.own - procBefore.own).toFixed(3)}%`);
  console.log(`  its unnamed long-lived threads ${pollerShare.toFixed(3)}%  (target: pollers under 0.1%)`);
  console.log(`  reaped children               ${percent(procAfter.reaped - procBefore.reaped).toFixed(3)}%`);
  // PSS divides shared pages among every process of the machine that maps
  // them, so it moves while other programs come and go; private memory (pages
  // the shell's processes alone map) does not, and compares shell builds. It
  // is no measure of chromium, whose processes share most of their memory.
  console.log(`PSS an extra window adds (chromium --app, a second window on a running one: ${mib(chromeAdds.pss)} MiB),` +
              ' and the shell\'s private memory it adds:');
  for (const [what, adds] of [['status window', statusAdds], ['pill', pillAdds], ['card', cardAdds]]) {
    console.log(`  ${what.padEnd(14)} ${mib(adds.pss).padStart(6)} MiB   ratio ${(adds.pss / chromeAdds.pss).toFixed(2)}x ` +
                `(target < 1)   private ${mib(adds.own).padStart(6)} MiB (${adds.by})`);
  }
} finally {
  for (const child of children) kill(child);
  server.close();
}
