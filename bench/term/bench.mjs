// Feed throughput of the terminal emulator against @xterm/headless, one run,
// each stream printed as MB/s of both and their ratio.
//   node bench.mjs --bench PATH_TO_term_feed_bench [--smoke] [--min-seconds S] [--repeat N]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { STREAMS } from './streams.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const bench = opt('--bench');
const smoke = args.includes('--smoke');
const minSeconds = opt('--min-seconds', smoke ? '0' : '1');
const repeat = Number(opt('--repeat', smoke ? '1' : '3'));
const [cols, rows] = [120, 40];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'term-bench-'));
const results = [];
try {
  for (const [name, make] of Object.entries(STREAMS)) {
    let text = make();
    if (smoke) text = text.slice(0, 20000);
    const file = path.join(dir, 'stream');
    fs.writeFileSync(file, text);
    // Both sides take turns, and each keeps its best round, so that a burst
    // of load on the machine does not decide the ratio.
    let ours = null;
    let ref = null;
    for (let turn = 0; turn < repeat; turn++) {
      const o = JSON.parse(execFileSync(bench, [file, cols, rows, minSeconds]).toString());
      const r = JSON.parse(execFileSync(process.execPath, [path.join(here, 'peer.mjs'), file, cols, rows, minSeconds]).toString());
      if (!ours || o.seconds < ours.seconds) ours = o;
      if (!ref || r.seconds < ref.seconds) ref = r;
    }
    const mb = ours.bytes / 1e6;
    results.push({ name, mb, ours: mb / ours.seconds, ref: mb / ref.seconds, ratio: ref.seconds / ours.seconds });
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

const pad = (s, n) => String(s).padEnd(n);
if (smoke) console.log('smoke run on tiny streams: the figures below are not measurements');
console.log(`feed throughput, ${cols}x${rows}, MB/s (best round), ratio = ours / @xterm/headless`);
console.log(`${pad('stream', 34)}${pad('MB', 8)}${pad('ours', 10)}${pad('reference', 11)}ratio`);
for (const r of results) {
  console.log(`${pad(r.name, 34)}${pad(r.mb.toFixed(1), 8)}${pad(r.ours.toFixed(0), 10)}${pad(r.ref.toFixed(1), 11)}${r.ratio.toFixed(1)}x`);
}
