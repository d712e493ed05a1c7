// What the benchmarks read of processes from /proc: CPU time, the process
// tree, memory; and one way to wait for a condition.
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// USER_HZ on Linux: the unit of the CPU times in /proc/<pid>/stat.
export const TICKS_PER_SECOND = 100;

// CPU ticks of a process or thread from its stat file (`/proc/<pid>/stat` or
// `/proc/<pid>/task/<tid>/stat`): its own (utime + stime) and those of its
// reaped children (cutime + cstime); zeros once it has ended. The command name
// may hold spaces and parentheses, so fields are counted from the last ')'.
export function statTicks(file) {
  try {
    const stat = fs.readFileSync(file, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { own: Number(fields[11]) + Number(fields[12]), reaped: Number(fields[13]) + Number(fields[14]) };
  } catch {
    return { own: 0, reaped: 0 };
  }
}

export const processTicks = (pid) => statTicks(`/proc/${pid}/stat`);

// `pid` and every live descendant of it (children of any of its threads), parents first.
export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${all[i]}/task`); } catch { continue; }
    for (const task of tasks) {
      try {
        const text = fs.readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim();
        if (text) all.push(...text.split(/\s+/).map(Number));
      } catch { /* ended */ }
    }
  }
  return all;
}

// The command name of a process, '' once it has ended.
export function commandName(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; }
}

// The sum of the named fields of a process's memory rollup in KiB, 0 once it
// has ended.
function rollupKiB(pid, ...keys) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return keys.reduce((sum, key) => sum + Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]), 0);
  } catch { return 0; }
}

// Run time (ns) and times run (wake-ups) of every thread of `pids` by thread
// id, each with its key "process name/thread name#id" (most of the shell's
// threads are unnamed), from the scheduler's per-thread counters (finer than
// the 10 ms ticks of stat).
export function threadRunTimes(pids) {
  const out = {};
  for (const pid of pids) {
    const name = commandName(pid);
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const task of tasks) {
      try {
        const [ns, , runs] = fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').trim().split(' ').map(Number);
        const key = `${name}/${fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()}#${task}`;
        out[task] = { key, ns, runs };
      } catch { /* ended */ }
    }
  }
  return out;
}

// What each thread of threadRunTimes did between two readings, in ms of CPU
// and wake-ups per second over `seconds`, busiest first. Threads that ended in
// between are left out, threads that began count from zero.
export function threadRatesBetween(before, after, seconds) {
  return Object.entries(after).map(([tid, a]) => {
    const b = before[tid] ?? { ns: 0, runs: 0 };
    return { key: a.key, msPerSecond: (a.ns - b.ns) / 1e6 / seconds, runsPerSecond: (a.runs - b.runs) / seconds };
  }).filter((t) => t.runsPerSecond > 0).sort((x, y) => y.msPerSecond - x.msPerSecond);
}

// Proportional set size of a process in KiB, 0 once it has ended.
export function pssKiB(pid) {
  return rollupKiB(pid, 'Pss');
}

// Memory that only this process maps (Private_Clean + Private_Dirty) in KiB,
// 0 once it has ended. Unlike PSS it does not move when other programs on the
// machine map the same libraries.
export function privateKiB(pid) {
  return rollupKiB(pid, 'Private_Clean', 'Private_Dirty');
}

// Calls `check` every `intervalMs` until it gives a true value, which is
// returned; fails after `timeoutMs` naming `what`.
export async function waitFor(what, check, timeoutMs = 15000, intervalMs = 20) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}
