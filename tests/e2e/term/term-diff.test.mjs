// Differential suite: the same byte streams go to our emulator (through the
// term-probe tool) and to the reference terminal (@xterm/headless); visible
// text, cursor, wrap flags, per-cell colours and attributes, modes and
// scrollback text must agree.
//
// TERM_PROBE names the probe binary (default: $PELORIN_RELEASE/term/term-probe).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { referenceState } from './reference.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const probe =
  process.env.TERM_PROBE ?? path.join(process.env.PELORIN_RELEASE ?? path.join(here, '../../../build/release'), 'term/term-probe');

const FIELDS = ['cols', 'rows', 'alt', 'cursor', 'cursorVisible', 'modes', 'normal', 'history', 'historyWrapped', 'screen'];

function probeState(request) {
  return JSON.parse(execFileSync(probe, { input: JSON.stringify(request), maxBuffer: 256 * 1024 * 1024 }).toString());
}

// Field names whose values differ; for "screen" the first differing row is described.
function differences(ref, ours) {
  const out = [];
  for (const field of FIELDS) {
    if (JSON.stringify(ref[field]) === JSON.stringify(ours[field])) continue;
    if (field === 'screen') {
      const y = ref.screen.findIndex((row, i) => JSON.stringify(row) !== JSON.stringify(ours.screen[i]));
      const a = ref.screen[y];
      const b = ours.screen[y];
      const x = a.cells.findIndex((c, i) => JSON.stringify(c) !== JSON.stringify(b.cells[i]));
      out.push({
        field,
        detail: `row ${y}: reference ${JSON.stringify([a.text, a.wrapped, x >= 0 ? a.cells[x] : null])}` +
          ` ours ${JSON.stringify([b.text, b.wrapped, x >= 0 ? b.cells[x] : null])} (cell ${x})`,
      });
    } else {
      out.push({ field, detail: `reference ${JSON.stringify(ref[field])} ours ${JSON.stringify(ours[field])}` });
    }
  }
  return out;
}

async function compare(request) {
  const [ref, ours] = [await referenceState(request), probeState(request)];
  return differences(ref, ours);
}

function streamSpec(cols, rows, chunks, scrollback = 100) {
  const steps = chunks.map((c) =>
    Array.isArray(c) ? { r: c } : { w: Buffer.from(c, typeof c === 'string' ? 'utf8' : undefined).toString('hex') });
  return { cols, rows, scrollback, steps };
}

function assertSame(diffs) {
  assert.deepEqual(diffs.map((d) => `${d.field}: ${d.detail}`), []);
}

const E = '\x1b';
const numbered = (n, text = '') => Array.from({ length: n }, (_, i) => `${i + 1}${text}`).join('\r\n');

// [name, cols, rows, chunks] where a chunk is a string of output or [cols, rows] for a resize.
const cases = [
  ['plain text and line ends', 20, 5, ['hello\r\nworld\r\n', 'third line']],
  ['scrolling into history', 10, 4, [numbered(30)]],
  ['long line wraps and keeps wrap flags in history', 8, 3, ['x'.repeat(40) + '\r\nend']],
  ['cursor addressing and erase', 12, 5, [`abcdefghijkl${E}[2;3Hxy${E}[K${E}[4;1H0123456789${E}[4;5H${E}[1K${E}[1;1H${E}[2P`]],
  ['erase display below and above', 10, 4, ['aaaaaaaaaa'.repeat(4), `${E}[2;5H${E}[J${E}[1;1Hb${E}[3;3H${E}[2J`]],
  ['erase with the current background', 10, 4, [`${E}[44mab${E}[K${E}[2;1H${E}[41m${E}[2J${E}[3;3H${E}[0mq${E}[43m${E}[3X`]],
  ['insert and delete characters', 10, 3, [`abcdefghij${E}[1;3H${E}[2@${E}[2;1Hklmnopqrst${E}[2;2H${E}[3P`]],
  ['insert and delete lines in a region', 10, 6, [numbered(6), `${E}[2;5r${E}[3;1H${E}[2L${E}[5;1H${E}[M${E}[r`]],
  ['scroll region not at the top loses lines', 10, 5, [`${E}[2;4r${E}[4;1H`, numbered(8, ' r')]],
  ['scroll region at the top feeds history', 10, 5, [`${E}[1;3r${E}[3;1H`, numbered(8, ' t')]],
  ['index, reverse index, next line', 10, 4, [`a${E}Db${E}Mc${E}Ed${E}[1;1H${E}M${E}M`]],
  ['scroll up and down (SU, SD)', 10, 5, [numbered(5), `${E}[2S${E}[1T${E}[44m${E}[S`]],
  ['save and restore cursor with attributes', 20, 4, [`${E}[31mred${E}7${E}[0m${E}[3;3Hplain${E}8after`]],
  ['tabs, tab set and clear, back tab', 40, 3, [`a\tb\tc${E}[1;5H${E}H${E}[1;1H\tx${E}[3g\ty${E}[2;30H${E}[2Zz${E}[2Iw`]],
  ['repeat preceding character', 20, 3, ['ab', `${E}[5b`, '\r\n', `${E}[3b`, 'c\r', `${E}[2b`]],
  ['DEC special graphics and shift out', 20, 4, [`${E}(0lqqqk\r\nx  x\r\nmqqqj${E}(B ok ${E})0\x0eaq\x0fq`]],
  ['SGR 16 and bright colours', 30, 3, [`${E}[31ma${E}[42mb${E}[93mc${E}[104md${E}[39;49me${E}[0m`]],
  ['SGR 256 and RGB colours in ; and : forms', 30, 3,
    [`${E}[38;5;196ma${E}[48;5;17mb${E}[38;2;10;20;30mc${E}[48:2::40:50:60md${E}[38:5:208me${E}[0m`]],
  ['SGR attributes and resets', 30, 3, [`${E}[1ma${E}[2mb${E}[3mc${E}[4md${E}[5me${E}[7mf${E}[8mg${E}[9mh${E}[53mi` +
    `${E}[22mj${E}[23mk${E}[24ml${E}[25mm${E}[27mn${E}[28mo${E}[29mp${E}[55mq${E}[0mr`]],
  ['underline variants', 20, 3, [`${E}[4:1ma${E}[4:2mb${E}[4:3mc${E}[4:4md${E}[4:5me${E}[4:0mf${E}[21mg${E}[24mh`]],
  ['modes', 20, 3, [`${E}[?1h${E}=${E}[?2004h${E}[4h${E}[?1004h${E}[?1002h${E}[?25l${E}[?7l`]],
  ['mode resets and mouse protocol replacement', 20, 3, [`${E}[?1h${E}[?1000h${E}[?1003h${E}[?1l${E}>${E}[?25l${E}[?25h`]],
  ['origin mode', 20, 6, [`${E}[2;5r${E}[?6h${E}[1;1Ha${E}[10;3Hb${E}[?6lc`]],
  ['autowrap off overwrites the last column', 10, 3, [`${E}[?7l${'x'.repeat(15)}y`]],
  ['pending wrap then CR and LF', 10, 3, ['0123456789', '\r', 'a', '0123456789', '\n', 'b']],
  ['alternate screen 1049 saves and restores', 20, 5, ['primary\r\nlines', `${E}[?1049h${E}[2;2Halt text`, `${E}[?1049l`, ' back']],
  ['alternate screen 47 and 1047', 20, 5, ['one', `${E}[?47hA${E}[3;3HB`, `${E}[?47l`, 'C', `${E}[?1047hD${E}[?1047l`]],
  ['history is frozen while the alternate screen is active', 10, 3, [numbered(5), `${E}[?1049h`, numbered(9, ' alt'), `${E}[?1049l`]],
  ['CSI 3 J empties the history', 10, 3, [numbered(12), `${E}[3J`, 'x']],
  ['full reset', 10, 3, [numbered(12), `${E}[31m${E}[?1h${E}[2;3r${E}c`, 'after']],
  ['soft reset', 10, 3, [`${E}[31m${E}[?6h${E}[4h${E}[2;3r${E}[!pX`]],
  ['screen alignment pattern', 6, 3, [`${E}#8`]],
  ['OSC 8 hyperlink, titles and queries are consumed', 30, 3,
    [`${E}]8;;http://example.com${E}\\link${E}]8;;${E}\\ ${E}]0;title\x07${E}[6n${E}[c${E}[>c${E}P+q544e${E}\\${E}_apc${E}\\done`]],
  ['C1 controls as UTF-8 encodings', 20, 3, ['a\u009b31mred\u009b0m\u0085next']],
  ['UTF-8 sequence split between writes', 10, 3, [Buffer.from([0xe4, 0xb8]), Buffer.from([0xad, 0x41])]],
  ['escape sequence split between writes', 10, 3, [`${E}[3`, '1mred', `${E}`, '[0mx']],
  ['wide characters and the leading spacer', 10, 4, ['中文字符abc一二三四五六七', '\r\n', 'abcdefghi中x']],
  ['overwriting half of a wide character', 10, 3, [`一二三四五${E}[1;2Hx${E}[1;5H${E}[2X`]],
  ['combining characters', 10, 3, ['e\u0301a\u0300\u0316 o\u0308\u0304 中\u0301']],
  ['combining character after a pending wrap', 5, 3, ['abcde\u0301f']],
  ['resize narrower reflows wrapped lines', 20, 5, ['0123456789abcdefghijklmnopqrstuvwxyz\r\nshort\r\n$ ', [8, 5]]],
  ['resize wider rejoins wrapped lines', 8, 5, ['0123456789abcdefghijklmnopqrstuvwxyz\r\n$ ', [30, 5]]],
  ['resize with history', 10, 4, [numbered(20, ' abcdefghij'), '\r\n$ ', [6, 4], [25, 6], [10, 3]]],
  ['resize fewer rows pushes lines into history', 10, 6, ['a\r\nb\r\nc\r\nd\r\ne', [10, 3], [10, 8]]],
  ['resize keeps the cursor line unwrapped', 10, 4, ['prompt$ ' + 'y'.repeat(15), [6, 4]]],
  ['resize with wide characters', 10, 4, ['ab一二三四五六七八九\r\n$ ', [7, 4], [13, 4]]],
  ['resize while on the alternate screen', 12, 5, [numbered(8), `${E}[?1049h${E}[HALT${E}[5;1Hbottom`, [8, 3], `${E}[?1049l`]],
];

for (const [name, cols, rows, chunks] of cases) {
  test(name, async () => assertSame(await compare(streamSpec(cols, rows, chunks))));
}

test('5,000 numbered lines keep the newest history within the limit', async () => {
  assertSame(await compare(streamSpec(40, 24, [numbered(5000, ' line of output')], 1000)));
});

// Recorded programs. Each is compared at several points of the recording
// (full-screen programs end by leaving the alternate screen) and once more
// with a resize halfway through.
const fixtureDir = path.join(here, 'fixtures');
for (const file of fs.readdirSync(fixtureDir).filter((f) => f.endsWith('.json')).sort()) {
  const fixture = JSON.parse(fs.readFileSync(path.join(fixtureDir, file)));
  test(`recording: ${fixture.name} (${fixture.command})`, async () => {
    const n = fixture.steps.length;
    const cuts = [...new Set([1, Math.ceil(n / 4), Math.ceil(n / 2), Math.ceil((3 * n) / 4), n])];
    for (const cut of cuts) {
      const request = { cols: fixture.cols, rows: fixture.rows, scrollback: 1000, steps: fixture.steps.slice(0, cut) };
      assert.deepEqual((await compare(request)).map((d) => `after ${cut}/${n} writes, ${d.field}: ${d.detail}`), []);
    }
    const half = Math.ceil(n / 2);
    const resized = {
      cols: fixture.cols,
      rows: fixture.rows,
      scrollback: 1000,
      steps: [...fixture.steps.slice(0, half), { r: [Math.max(10, fixture.cols - 13), fixture.rows - 3] }, ...fixture.steps.slice(half)],
    };
    assert.deepEqual((await compare(resized)).map((d) => `resized halfway, ${d.field}: ${d.detail}`), []);
  });
}

// Where the reference itself goes wrong, our emulator keeps the sound
// behaviour. Each entry names the fields that differ and why; the test checks
// that exactly those fields differ, so the list stays true.
const quirks = [
  {
    name: 'invalid UTF-8',
    chunks: [Buffer.from([0x61, 0xff, 0x62, 0xc3, 0x63, 0xe2, 0x82, 0x64, 0xf0, 0x9f])],
    fields: ['cursor', 'screen'],
    reason: 'the reference drops invalid bytes silently; we show each invalid sequence as U+FFFD so that ' +
      'corrupt output stays visible',
  },
  {
    name: 'zero-width character with nothing before it',
    chunks: ['ab\re\r\u0301'],
    fields: ['cursor', 'screen'],
    reason: 'the reference stores a lone combining mark as a zero-width cell and moves the cursor; ' +
      'we drop a combining mark that has no character to join',
  },
  {
    name: 'emoji width',
    chunks: ['a\u{1F600}b'],
    fields: ['cursor', 'screen'],
    reason: 'the reference measures with Unicode 6 tables (emoji one column); widths here come from utf8proc ' +
      '(emoji presentation is two columns)',
  },
  {
    name: 'out-of-range colour values',
    chunks: [`\x1b[38;2;300;1;1mA\x1b[38;5mB\x1b[0m`],
    fields: ['screen'],
    reason: 'the reference wraps RGB components modulo 256 and reads a missing palette index as 0; ' +
      'we ignore a malformed colour',
  },
  {
    name: 'relative cursor moves in origin mode',
    size: [10, 6],
    chunks: [`\x1b[3;5r\x1b[?6h\x1b[2;1Hx\x1b[Cy\x1b[4Gz`],
    fields: ['cursor', 'screen'],
    reason: 'the reference adds the top margin again on CUF/CHA in origin mode, jumping down; we keep the line',
  },
  {
    name: 'inserting characters inside a wide character',
    chunks: [`一二三四\x1b[1;4H\x1b[1@`],
    fields: ['screen'],
    reason: 'the reference leaves the wide character\'s second half behind as an orphan zero-width cell; ' +
      'we blank it',
  },
  {
    name: 'widening moves the cursor up for lines joined below it',
    size: [6, 4],
    chunks: ['hello world ', '\x1b[2;1H', '\x1b[4;6Habc', '\x1b[2;1H', [10, 4]],
    fields: ['cursor'],
    reason: 'the reference moves the cursor up one line for every line that a resize joins, also for lines ' +
      'below the cursor; we keep the cursor on its line',
  },
  {
    name: 'a cut line keeps half a wide character',
    size: [10, 3],
    chunks: ['abcde\u4e00', [6, 3]],
    fields: ['screen'],
    reason: 'cutting the cursor line through a double-width character leaves the reference with a wide ' +
      'character in the last column whose second half is gone; we blank that cell',
  },
];

for (const quirk of quirks) {
  test(`reference quirk: ${quirk.name}`, async () => {
    const [cols, rows] = quirk.size ?? [10, 3];
    const diffs = await compare(streamSpec(cols, rows, quirk.chunks));
    assert.deepEqual(diffs.map((d) => d.field).sort(), [...quirk.fields].sort(), quirk.reason);
  });
}

// Streams put together at random (fixed seed) from pieces that programs
// send, with resizes in between: combinations no hand-written case covers.
const pieces = [
  'abc', 'xyz ', 'hello world ', '\r\n', '\n', '\r', '\b', '\t', '一', '二三', 'e\u0301',
  `${E}[A`, `${E}[B`, `${E}[C`, `${E}[D`, `${E}[2;5H`, `${E}[H`, `${E}[3;1H`, `${E}[K`, `${E}[1K`, `${E}[2K`,
  `${E}[J`, `${E}[2J`, `${E}[2@`, `${E}[2P`, `${E}[3X`, `${E}[L`, `${E}[M`, `${E}[S`, `${E}[T`,
  `${E}[2;4r`, `${E}[r`, `${E}M`, `${E}D`, `${E}E`, `${E}7`, `${E}8`, `${E}[31m`, `${E}[44m`, `${E}[0m`,
  `${E}[1;4;7m`, `${E}[38;5;100m`, `${E}[48;2;1;2;3m`, `${E}[?7l`, `${E}[?7h`, `${E}[4h`, `${E}[4l`,
  `${E}[?1049h`, `${E}[?1049l`, `${E}[?47h`, `${E}[?47l`, `${E}[?6h`, `${E}[?6l`, `${E}[3b`, `${E}[5G`, `${E}[3d`,
  `${E}(0lqk${E}(B`, `${E}[2I`, `${E}[Z`, `${E}[3g`, `${E}H`, `${E}[E`, `${E}[F`, `${E}[2a`, `${E}[e`, `${E}[3J`,
  'ABCDEFGHIJKLMNOPQRSTUVWXYZ', `${E}#8`, `${E}[!p`, `${E}]8;;http://x\x07link${E}]8;;\x07`,
];

test('random streams from program pieces agree', async () => {
  let seed = 20261213;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const failures = [];
  for (let i = 0; i < 60; i++) {
    const cols = 5 + rnd(10);
    const rows = 2 + rnd(5);
    const chunks = [];
    for (let s = 1 + rnd(3); s > 0; s--) {
      let chunk = '';
      for (let k = 5 + rnd(40); k > 0; k--) chunk += pieces[rnd(pieces.length)];
      chunks.push(chunk);
      if (rnd(2)) chunks.push([5 + rnd(12), 2 + rnd(6)]);
    }
    const diffs = await compare(streamSpec(cols, rows, chunks, 50));
    if (diffs.length) failures.push(`${cols}x${rows} ${JSON.stringify(chunks)}: ${diffs.map((d) => `${d.field}: ${d.detail}`).join('; ')}`);
  }
  assert.deepEqual(failures, []);
});
