// Repaint snapshot time and history memory of the broker's screen model, side by
// side in one run with @xterm/headless and its serialize addon (what a Node
// broker would use instead). Prints each measure and its ratio.
//
//   node bench.mjs --bench PATH/TO/screen_bench [--iterations 20]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { compilerOutput, denseColour } from './streams.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { iterations: '20' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!options.bench) throw new Error('missing --bench');

const COLS = 200;
const ROWS = 50;
const LINES = 4100;  // fills the 4,000 history lines and the screen
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-screen-bench-'));

const streams = [
  { name: 'compiler output', data: compilerOutput(LINES) },
  { name: 'full-width colour', data: denseColour(LINES, COLS) },
];

const mib = (n) => (n / 1048576).toFixed(2);
try {
  for (const s of streams) {
    const file = path.join(work, 'stream');
    fs.writeFileSync(file, s.data);
    const ours = JSON.parse(execFileSync(options.bench, [file, `${COLS}`, `${ROWS}`, options.iterations]).toString());
    const peer = JSON.parse(execFileSync(process.execPath,
      ['--expose-gc', path.join(here, 'peer.mjs'), file, `${COLS}`, `${ROWS}`, options.iterations]).toString());
    console.log(`${s.name} (${COLS}x${ROWS}, ${LINES} lines, ${mib(s.data.length)} MiB of output)`);
    console.log(`  history lines kept: ours ${ours.historyLines}, reference ${peer.historyLines}`);
    console.log(`  snapshot: ours ${ours.snapshotMs.toFixed(2)} ms (${mib(ours.snapshotBytes)} MiB), ` +
      `serialize addon ${peer.snapshotMs.toFixed(2)} ms (${mib(peer.snapshotBytes)} MiB) ` +
      `-> ours ${(peer.snapshotMs / ours.snapshotMs).toFixed(1)}x faster`);
    console.log(`  memory of the full screen: ours ${mib(ours.heapBytes)} MiB, reference ${mib(peer.heapBytes)} MiB ` +
      `-> ours ${(peer.heapBytes / ours.heapBytes).toFixed(1)}x smaller`);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
