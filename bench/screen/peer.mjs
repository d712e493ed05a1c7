// The reference side of bench.mjs: @xterm/headless with 4,000 lines of scrollback
// and the serialize addon. Run with --expose-gc.
//   node --expose-gc peer.mjs STREAM_FILE COLS ROWS ITERATIONS
import fs from 'node:fs';
import xtermHeadless from '@xterm/headless';
import serializeAddon from '@xterm/addon-serialize';

const { Terminal } = xtermHeadless;
const { SerializeAddon } = serializeAddon;

const [file, cols, rows, iterations] = process.argv.slice(2);
const data = fs.readFileSync(file);

function heap() {
  global.gc();
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers + m.external;
}

const before = heap();
const term = new Terminal({ cols: Number(cols), rows: Number(rows), scrollback: 4000, allowProposedApi: true });
const addon = new SerializeAddon();
term.loadAddon(addon);
await new Promise((resolve) => term.write(data, resolve));
const heapBytes = heap() - before;

const times = [];
let snapshotBytes = addon.serialize().length;  // warm-up
for (let i = 0; i < Number(iterations); i++) {
  const start = process.hrtime.bigint();
  const text = addon.serialize();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  snapshotBytes = Buffer.byteLength(text);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({
  snapshotMs: times[Math.floor(times.length / 2)],
  snapshotBytes,
  heapBytes,
  historyLines: term.buffer.normal.length - term.rows,
}));
