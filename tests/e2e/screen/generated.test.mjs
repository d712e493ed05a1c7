// Differential run over generated streams: each case is fed to the reference
// terminal and to the broker's screen test mode, and the repaint text written into
// a fresh reference terminal of the final size must show what the reference shows
// (history, screen, alternate screen, cursor, modes, and where the next character
// lands). Two generators: the shapes programs write (lines, colours, wide and
// combining characters, progress bars, the alternate screen) and words with
// screen-editing controls between them on narrow and very wide terminals,
// resized many times, some with a full history. PELORIN_SCREEN_SEED picks the
// seed (else 1, so that every run checks the same cases and a failure repeats;
// set it to look at others), PELORIN_SCREEN_CASES the number of cases of each
// generator. A difference is a fault unless it is one of the reference's own
// (kept below, by shape) or the emulator alone already differs from the
// reference for the same stream; the run reports the seed, how many
// differences it kept and why, and the shape and bytes of each fault. Blink and
// overline are left out of the comparison: the screen model keeps neither.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { generateCase, generateControlCase, random } from './generated_streams.mjs';
import { runCases } from './generated_run.mjs';

const seed = Number(process.env.PELORIN_SCREEN_SEED ?? 1);
const count = process.env.PELORIN_SCREEN_CASES ? Number(process.env.PELORIN_SCREEN_CASES) : null;

// The bytes of a case as one readable line, for a fault's report.
function bytesOf(c) {
  const steps = c.steps.map((s) => (s.resize ? `resize ${s.resize[0]}x${s.resize[1]}` : JSON.stringify(s)));
  return `${c.cols}x${c.rows}: ${steps.join(', ')}`.slice(0, 600);
}

async function run(label, generate, n) {
  console.log(`${label}: seed ${seed} (PELORIN_SCREEN_SEED=${seed} repeats this run)`);
  const rnd = random(seed);
  const { faults, keptCounts } = await runCases(Array.from({ length: n }, () => generate(rnd)));
  for (const [reason, k] of Object.entries(keptCounts)) console.log(`${label}: kept ${k} differences (${reason})`);
  const report = faults.slice(0, 20).map((f) => `case ${f.index}: ${f.c.name}\n  ${bytesOf(f.c)}\n  ` +
    f.diffs.slice(0, 4).join('\n  '));
  assert.equal(faults.length, 0, `${label}, seed ${seed}: ${faults.length} of ${n} cases differ\n${report.join('\n')}`);
}

test(`generated streams repaint as the reference shows them (seed ${seed})`, async () => {
  await run('program output', generateCase, count ?? 2000);
});

test(`generated streams of screen-editing controls repaint as the reference shows them (seed ${seed})`, async () => {
  await run('screen-editing controls', generateControlCase, count ?? 400);
});
