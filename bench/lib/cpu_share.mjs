// The CPU share of one running process over a span of time, for the shell
// benchmarks: `node cpu_share.mjs <pid> <seconds>` prints the process's CPU
// time (user + system) over that span as a percentage of one core, and the
// seconds measured, e.g. "1.23 60.004".
import { setTimeout as sleep } from 'node:timers/promises';
import { commandName, processTicks, TICKS_PER_SECOND } from './proc.mjs';

const [pid, seconds] = process.argv.slice(2).map(Number);
if (!(pid > 0) || !(seconds > 0)) {
  console.error('usage: cpu_share.mjs <pid> <seconds>');
  process.exit(2);
}
const ticks0 = processTicks(pid).own;
const t0 = performance.now();
await sleep(seconds * 1000);
const ticks1 = processTicks(pid).own;
const wall = (performance.now() - t0) / 1000;
if (!commandName(pid)) {
  console.error(`cpu_share.mjs: process ${pid} ended before the span did`);
  process.exit(1);
}
console.log(`${((100 * (ticks1 - ticks0)) / TICKS_PER_SECOND / wall).toFixed(2)} ${wall.toFixed(3)}`);
