// The differential check of one generated case and of a batch of them: the
// reference after the raw stream against the reference after the broker's
// repaint, with the differences the reference makes itself kept by shape and
// the cases where the emulator alone already differs set apart.
import { execFile } from 'node:child_process';
import path from 'node:path';

import { referenceState } from '../term/reference.mjs';
import { differences, HISTORY_LINES, makeTerminal, picture, write } from './reference.mjs';
import { hex, runScreenTest } from './screen_test_client.mjs';

const BATCH = 250;  // cases per run of the screen test mode
// Attribute flags the screen model does not keep (blink, overline), as letters of
// a cell's text: the comparison leaves them out.
const UNKEPT = 'ko';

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
// After the terminal has lost rows, the reference's alternate screen scrolls
// lines up above the screen instead of dropping them (its list of lines keeps
// the old length: 2x2, resize 2x1, ESC[?1049h, ESC[2;2H and 'fm' leave it two
// lines, ' f' above the screen, where a fresh 2x1 keeps one). Those lines are
// not shown; the screen's own rows are still compared, from the bottom.
function rowsLost(c) {
  let rows = c.rows;
  for (const s of c.steps) {
    if (s.resize && s.resize[1] < rows) return true;
    if (s.resize) rows = s.resize[1];
  }
  return false;
}
function alternateLinesAboveTheScreen(c, d) {
  const m = d.match(/^(?:after \w+: )?alternate: reference (\d+) lines, repainted (\d+)$/);
  const rows = c.steps.reduce((r, s) => (s.resize ? s.resize[1] : r), c.rows);
  return m && Number(m[2]) === rows && Number(m[1]) > rows && rowsLost(c);
}
function keptReason(c, d) {
  if (alternateLinesAboveTheScreen(c, d)) return 'alternate screen holding lines above the screen after losing rows';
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
function withoutUnkept(state) {
  for (const row of state.screen) {
    for (const cell of row.cells) {
      const [fg, bg, flags] = cell[2].split('/');
      cell[2] = `${fg}/${bg}/${[...flags].filter((f) => !UNKEPT.includes(f)).join('')}`;
    }
  }
  return state;
}
// term-probe's state for a request; run apart from the event loop, which the
// reference terminals of the other cases need meanwhile.
function probeState(request) {
  const probe = process.env.TERM_PROBE ?? path.join(process.env.PELORIN_RELEASE ?? '', 'term', 'term-probe');
  return new Promise((resolve, reject) => {
    const child = execFile(probe, { maxBuffer: 1 << 28 }, (error, stdout) => {
      if (error) reject(error);
      else resolve(JSON.parse(stdout));
    });
    child.stdin.end(JSON.stringify(request));
  });
}
export async function emulatorDiffers(c, alternate) {
  const steps = c.steps.map((s) => (s.resize ? { r: s.resize } : { w: hex(s) }));
  // At the end of the stream, and after what the comparison writes next.
  const after = [...steps, ...(alternate ? [{ w: hex('\x1b[?1049l') }] : []), { w: hex('Z') }];
  for (const list of [steps, after]) {
    const request = { cols: c.cols, rows: c.rows, scrollback: HISTORY_LINES, steps: list };
    const [ours, ref] = await Promise.all([probeState(request), referenceState(request).then(withoutUnkept)]);
    if (PROBE_FIELDS.some((f) => JSON.stringify(ref[f]) !== JSON.stringify(ours[f]))) return true;
  }
  return false;
}

export async function compare(c, snap) {
  const reference = makeTerminal(c.cols, c.rows);
  for (const step of c.steps) {
    if (step.resize) reference.resize(...step.resize);
    else await write(reference, step);
  }
  const repainted = makeTerminal(snap.cols, snap.rows);
  await write(repainted, snap.snap);
  const compared = () => differences(picture(reference, UNKEPT), picture(repainted, UNKEPT));
  const diffs = compared();
  const alternate = reference.buffer.active.type === 'alternate';
  if (alternate) {
    await write(reference, '\x1b[?1049l');
    await write(repainted, '\x1b[?1049l');
    diffs.push(...compared().map((d) => `after leaving: ${d}`));
  }
  await write(reference, 'Z');
  await write(repainted, 'Z');
  diffs.push(...compared().map((d) => `after Z: ${d}`));
  reference.dispose();
  repainted.dispose();
  return { diffs, alternate };
}

export const EMULATOR_DIFFERS = 'the emulator itself differs from the reference';

// Runs cases through the screen test mode and the reference. Returns the faults
// ({ index, c, diffs }, in case order) and how many differences were kept, by reason.
export async function runCases(cases) {
  const faults = [];
  const keptCounts = {};
  const keep = (reason) => {
    keptCounts[reason] = (keptCounts[reason] ?? 0) + 1;
  };
  for (let start = 0; start < cases.length; start += BATCH) {
    const batch = cases.slice(start, start + BATCH);
    const snaps = await runScreenTest(batch.flatMap(commandsOf));
    if (snaps.length !== batch.length) throw new Error(`${snaps.length} repaints for ${batch.length} cases`);
    // The reference answers each write on a timer: the cases of a batch run side by side.
    await Promise.all(batch.map(async (c, i) => {
      const { diffs, alternate } = await compare(c, snaps[i]);
      const left = [];
      for (const d of diffs) {
        const reason = keptReason(c, d);
        if (reason) keep(reason);
        else left.push(d);
      }
      if (left.length === 0) return;
      if (await emulatorDiffers(c, alternate)) return keep(EMULATOR_DIFFERS);
      faults.push({ index: start + i, c, diffs: left });
    }));
  }
  faults.sort((a, b) => a.index - b.index);
  return { faults, keptCounts };
}
