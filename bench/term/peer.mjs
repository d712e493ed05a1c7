// The reference side of bench.mjs: feed throughput of @xterm/headless (1,000
// lines of history) on one stream, written as a client would write it.
//   node peer.mjs FILE COLS ROWS MIN_SECONDS
import fs from 'node:fs';
import { createRequire } from 'node:module';

// The reference terminal is installed with the end-to-end suites.
const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const { Terminal } = require('@xterm/headless');

const [file, cols, rows, minSeconds] = process.argv.slice(2);
const data = fs.readFileSync(file);

let best = Infinity;
let rounds = 0;
const start = performance.now();
do {
  const term = new Terminal({ cols: Number(cols), rows: Number(rows), scrollback: 1000, allowProposedApi: true });
  const t0 = performance.now();
  await new Promise((resolve) => term.write(data, resolve));
  best = Math.min(best, (performance.now() - t0) / 1000);
  term.dispose();
  rounds++;
} while ((performance.now() - start) / 1000 < Number(minSeconds) || rounds < 3);
console.log(JSON.stringify({ bytes: data.length, seconds: best, rounds }));
