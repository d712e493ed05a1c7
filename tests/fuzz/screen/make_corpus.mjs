// Writes the seed corpus of the screen fuzz target from the hand-written streams
// and the recorded programs of the repaint comparison. Record format: see broker/screen/screen_fuzz.cpp.
// Run: node tests/fuzz/screen/make_corpus.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { cases, recordedCases } from '../../e2e/screen/streams.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, 'corpus');
const MAX_SEED = 8192;

function seed(c) {
  const bytes = [(c.cols - 1) % 160, (c.rows - 1) % 60];
  for (const step of c.steps) {
    if (typeof step === 'object' && step.resize) {
      bytes.push(0xff, (step.resize[0] - 1) % 160, (step.resize[1] - 1) % 60);
      continue;
    }
    const data = Buffer.from(step);
    for (let i = 0; i < data.length; i += 254) {
      const piece = data.subarray(i, i + 254);
      bytes.push(piece.length - 1, ...piece);
    }
    bytes.push(0xfe);
  }
  return Buffer.from(bytes.slice(0, MAX_SEED));
}

fs.mkdirSync(out, { recursive: true });
for (const c of [...cases, ...recordedCases()]) {
  const name = c.name.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
  fs.writeFileSync(path.join(out, name), seed(c));
}
