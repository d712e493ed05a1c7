// Differential run over generated streams: each case is fed to the reference
// terminal and to the broker's screen test mode, and the repaint text written into
// a fresh reference terminal of the final size must show what the reference shows
// (history, screen, alternate screen, cursor, modes, and where the next character
// lands). PELORIN_SCREEN_SEED picks the seed (else 1, so that every run checks the
// same cases and a failure repeats; set it to look at others),
// PELORIN_SCREEN_CASES the number of cases. A difference is a fault unless it
// is one of the reference's own (kept below, by shape) or the emulator alone
// already differs from the reference for the same stream; the run reports the
// seed, how many differences it kept and why, and the shape of each fault.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { referenceState } from '../term/reference.mjs';
import { differences, HISTORY_LINES, makeTerminal, picture, write } from './reference.mjs';
import { hex, runScreenTest } from './screen_test_client.mjs';
import { generateCase, random } from './generated_streams.mjs';

const seed = Number(process.env.PELORIN_SCREEN_SEED ?? 1);
const count = Number(process.env.PELORIN_SCREEN_CASES ?? 2000);
const BATCH = 250;  // cases per run of the screen test mode

function commandsOf(c) {
  const commands = [{ cols: c.cols, rows: c.rows }];
  for (const step of c.steps) commands.push(step.resize ? { r: step.resize } : { w: hex(step) });
  commands.push({ snap: true });
  return commands;
}

// Differences that come from the reference's own reflow, not from the repaint,
// each recognised by its shape: what the case holds and what the differing line
// shows. Each returns why it is kept, or nothing.
const COMBINING_MARK = /[\u0300-\u036f]/;
const resized = (widths) => widths.some((w) => w !== widths[0]);
function lineDiff(d) {
  const m = d.match(/^(?:after \w+: )?(normal|alternate) line \d+:\n {2}reference (".*")\n {2}repainted (".*")$/s);
  return m && { buffer: m[1], reference: JSON.parse(m[2]), repainted: JSON.parse(m[3]) };
}
// From where the two lines first differ, the reference shows only blanks and
// some of them coloured, the repaint only default blanks.
function colouredTailDropped(l) {
  let i = 0;
  while (i < l.reference.length && l.reference[i] === l.repainted[i]) i++;
  while (i > 0 && l.reference[i - 1] === ' ') i--;  // back to the start of a coloured blank
  const ref = l.reference.slice(i);
  const rep = l.repainted.slice(i);
  return /^( (\{\/[^/]*\/\})?)+$/.test(ref) && /\{/.test(ref) && /^ *$/.test(rep);
}
function narrowedThenWidened(widths) {
  for (let j = 1; j < widths.length; j++) {
    const narrowed = widths.slice(0, j).some((w) => w > widths[j]);
    if (narrowed && widths.slice(j + 1).some((w) => w > widths[j])) return true;
  }
  return false;
}
const kept = [
  // The reference attaches a combining mark to another character when it
  // rewraps a line that holds one.
  (c, l) => c.facts.combining && resized(c.facts.widths) && l.buffer === 'normal' &&
    (COMBINING_MARK.test(l.reference) || COMBINING_MARK.test(l.repainted)) && 'combining mark on a rewrapped line',
  // The reference keeps the coloured blanks at the end of a line it rewraps
  // (erased, or filled by a line feed); the emulator's reflow drops the blanks
  // after a line's written cells, and the repaint shows default blanks there.
  (c, l) => resized(c.facts.widths) && l.buffer === 'normal' && colouredTailDropped(l) &&
    'coloured erased tail of a rewrapped line',
  // The reference's reflow leaves a wide character on the last column, where
  // it cannot fit; the emulator moves it to the next row.
  (c, l) => resized(c.facts.widths) && l.reference.endsWith('²') && 'wide character on the last column of a reflowed line',
  // The reference keeps the cells that narrowing the alternate screen cut, and
  // widening shows them again; the emulator cuts them.
  (c, l) => l.buffer === 'alternate' && narrowedThenWidened(c.facts.altWidths) &&
    'alternate screen narrowed then widened',
];
function keptReason(c, d) {
  const l = lineDiff(d);
  if (!l) return null;
  for (const rule of kept) {
    const reason = rule(c, l);
    if (reason) return reason;
  }
  return null;
}

// Whether the emulator alone (term-probe, no compact history) already shows
// another screen, history or cursor than the reference for the case's stream:
// the repaint can only show what the screen model holds, and the emulator's
// own differences are the emulator comparison's to judge.
const PROBE_FIELDS = ['cols', 'rows', 'alt', 'cursor', 'normal', 'history', 'historyWrapped', 'screen'];
async function emulatorDiffers(c, alternate) {
  const probe = process.env.TERM_PROBE ?? path.join(process.env.PELORIN_RELEASE ?? '', 'term', 'term-probe');
  const steps = c.steps.map((s) => (s.resize ? { r: s.resize } : { w: hex(s) }));
  // At the end of the stream, and after what the comparison writes next.
  const after = [...steps, ...(alternate ? [{ w: hex('\x1b[?1049l') }] : []), { w: hex('Z') }];
  for (const list of [steps, after]) {
    const request = { cols: c.cols, rows: c.rows, scrollback: HISTORY_LINES, steps: list };
    const ours = JSON.parse(execFileSync(probe, { input: JSON.stringify(request), maxBuffer: 1 << 28 }).toString());
    const ref = await referenceState(request);
    if (PROBE_FIELDS.some((f) => JSON.stringify(ref[f]) !== JSON.stringify(ours[f]))) return true;
  }
  return false;
}

async function compare(c, snap) {
  const reference = makeTerminal(c.cols, c.rows);
  for (const step of c.steps) {
    if (step.resize) reference.resize(...step.resize);
    else await write(reference, step);
  }
  const repainted = makeTerminal(snap.cols, snap.rows);
  await write(repainted, snap.snap);
  const diffs = differences(picture(reference), picture(repainted));
  const alternate = reference.buffer.active.type === 'alternate';
  if (alternate) {
    await write(reference, '\x1b[?1049l');
    await write(repainted, '\x1b[?1049l');
    diffs.push(...differences(picture(reference), picture(repainted)).map((d) => `after leaving: ${d}`));
  }
  await write(reference, 'Z');
  await write(repainted, 'Z');
  diffs.push(...differences(picture(reference), picture(repainted)).map((d) => `after Z: ${d}`));
  reference.dispose();
  repainted.dispose();
  return { diffs, alternate };
}

test(`generated streams repaint as the reference shows them (seed ${seed}, ${count} cases)`, async () => {
  console.log(`seed ${seed} (PELORIN_SCREEN_SEED=${seed} repeats this run)`);
  const rnd = random(seed);
  const cases = Array.from({ length: count }, () => generateCase(rnd));
  const faults = [];
  const keptCounts = {};
  for (let start = 0; start < cases.length; start += BATCH) {
    const batch = cases.slice(start, start + BATCH);
    const snaps = await runScreenTest(batch.flatMap(commandsOf));
    assert.equal(snaps.length, batch.length);
    // The reference answers each write on a timer: the cases of a batch run side by side.
    await Promise.all(batch.map(async (c, i) => {
      const { diffs, alternate } = await compare(c, snaps[i]);
      const left = [];
      for (const d of diffs) {
        const reason = keptReason(c, d);
        if (reason) keptCounts[reason] = (keptCounts[reason] ?? 0) + 1;
        else left.push(d);
      }
      if (left.length === 0) return;
      if (await emulatorDiffers(c, alternate)) {
        keptCounts['the emulator itself differs from the reference'] =
          (keptCounts['the emulator itself differs from the reference'] ?? 0) + 1;
        return;
      }
      faults.push({ index: start + i, shape: c.name, diffs: left });
    }));
  }
  for (const [reason, n] of Object.entries(keptCounts)) console.log(`kept: ${n} differences (${reason})`);
  faults.sort((a, b) => a.index - b.index);
  const report = faults.slice(0, 20).map((f) => `case ${f.index}: ${f.shape}\n  ${f.diffs.slice(0, 4).join('\n  ')}`);
  assert.equal(faults.length, 0, `seed ${seed}: ${faults.length} of ${count} cases differ\n${report.join('\n')}`);
});
