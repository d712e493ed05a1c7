// Hand-written byte streams for the repaint comparison. Each case starts a
// terminal of cols x rows and applies its steps: text (bytes as the child
// writes them) or { resize: [cols, rows] }.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ESC = '\x1b';
const CSI = `${ESC}[`;

function numbered(from, to, prefix = '') {
  const lines = [];
  for (let i = from; i <= to; i++) lines.push(`${prefix}${i}`);
  return lines.join('\r\n');
}

function colouredListing(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    out.push(`${CSI}1;34mdir${i}${CSI}0m  ${CSI}32mfile${i}.sh${CSI}0m  ${CSI}38;5;${(i * 7) % 256}mx${i}${CSI}m` +
      `  ${CSI}38;2;${i % 256};100;${(i * 3) % 256}mrgb${CSI}0m`);
  }
  return out.join('\r\n');
}

function progressBar(steps) {
  let out = '';
  for (let i = 0; i <= steps; i++) {
    const done = Math.round((i / steps) * 30);
    out += `\r${CSI}42m${' '.repeat(done)}${CSI}0m${' '.repeat(30 - done)} ${String(i).padStart(3)}%${CSI}K`;
  }
  return `${out}\r\ndone\r\n`;
}

function cursesScreen(cols, rows) {
  let out = `${CSI}?1049h${CSI}?1h${ESC}=${CSI}?2004h${CSI}?1002h${CSI}?1006h${CSI}H${CSI}2J`;
  out += `${CSI}1;1H${CSI}7m${' '.repeat(cols)}${CSI}27m`;
  out += `${CSI}1;2H${CSI}7mTitle bar${CSI}27m`;
  for (let r = 3; r < rows; r++) {
    out += `${CSI}${r};1H${CSI}3${r % 8}m${String(r).padStart(3)}${CSI}39m ${CSI}48;5;${r + 16}mrow${CSI}49m`;
  }
  out += `${CSI}${rows};1H${CSI}44m${CSI}K${CSI}37mstatus${CSI}0m${CSI}5;10H${CSI}1m`;
  return out;
}

export const cases = [
  { name: 'plain lines with history', cols: 20, rows: 5, steps: [numbered(1, 30, 'line ')] },
  { name: 'cursor after a line end', cols: 20, rows: 5, steps: [numbered(1, 30), '\r\n'] },
  {
    name: 'colours and attributes',
    cols: 60, rows: 8,
    steps: [
      `${CSI}31mred${CSI}0m ${CSI}91mbright${CSI}0m ${CSI}38;5;196m196${CSI}0m ${CSI}38;2;10;20;30mrgb${CSI}0m\r\n` +
      `${CSI}44mblue bg${CSI}0m ${CSI}104mbright bg${CSI}0m ${CSI}48;5;200m200${CSI}0m ${CSI}48:2::1:2:3mrgb${CSI}0m\r\n` +
      `${CSI}1mbold${CSI}22;2mdim${CSI}22;1;2mboth${CSI}22;1mbold${CSI}0m ${CSI}3mitalic${CSI}23m ${CSI}4munder${CSI}24m ` +
      `${CSI}7minverse${CSI}27m ${CSI}8mhidden${CSI}28m ${CSI}9mstrike${CSI}0m\r\n` +
      `${CSI}38;5;3mpalette 3${CSI}0m ${CSI}1;31;42mmixed${CSI}39mfg off${CSI}49mbg off${CSI}0m`,
    ],
  },
  { name: 'screen cleared blue', cols: 20, rows: 5, steps: [`${CSI}44m${CSI}2J${CSI}Htext on blue`] },
  {
    name: 'erasing with colours',
    cols: 20, rows: 6,
    steps: [
      `abcdefghijklmnop${CSI}5D${CSI}41m${CSI}3X${CSI}0m\r\n` +
      `left${CSI}43m${CSI}K${CSI}0m\r\n` +
      `0123456789${CSI}5D${CSI}45m${CSI}1K${CSI}0m\r\n` +
      `a    b      c\r\n` +
      `${CSI}46m   ${CSI}0m  end`,
    ],
  },
  {
    name: 'wrapped lines',
    cols: 10, rows: 6,
    steps: [
      'abcdefghijklmnopqrstuvwxyz\r\n' +
      'abcdefgh  ijklmnop  q\r\n' +
      `${CSI}41mabcdefghij${CSI}42mklm${CSI}0m\r\n` +
      '0123456789\r\nnext',
    ],
  },
  {
    name: 'wrap with blanks before the margin',
    cols: 8, rows: 4,
    steps: [`abc${CSI}44m     ${CSI}0mdef\r\nxy      z`],
  },
  {
    name: 'wide and combining characters',
    cols: 10, rows: 6,
    steps: [
      '中文字符\r\nabc中文字\r\nabcdefghi中\r\n' +
      `e\u0301 a\u0308 ${CSI}41mabcdefghi中${CSI}0m\r\n` +
      '😀 ok',
    ],
  },
  { name: 'hyperlink', cols: 30, rows: 3, steps: [`see ${ESC}]8;;https://example.com/${ESC}\\the site${ESC}]8;;${ESC}\\ now`] },
  { name: 'blink and overline', cols: 30, rows: 3, steps: [`${CSI}5mblink${CSI}25m ${CSI}53mover${CSI}55m plain`] },
  { name: 'cursor waiting to wrap', cols: 10, rows: 3, steps: ['0123456789'] },
  { name: 'cursor waiting to wrap on the last row', cols: 5, rows: 2, steps: ['abcde\r\nfghij'] },
  { name: 'cursor in the middle below the text', cols: 30, rows: 10, steps: [`hi${CSI}6;12H`] },
  { name: 'pen left set', cols: 30, rows: 4, steps: [`plain ${CSI}1;4;35m`] },
  {
    name: 'modes',
    cols: 30, rows: 4,
    steps: [`${CSI}?1h${ESC}=${CSI}?2004h${CSI}4h${CSI}?1004h${CSI}?7l${CSI}?1000h${CSI}?1003h text`],
  },
  {
    name: 'origin mode with a scroll region',
    cols: 20, rows: 8,
    steps: [`${numbered(1, 8)}${CSI}3;6r${CSI}?6h${CSI}2;3Hin region`],
  },
  // The next character goes to the next row, in a region and on a single row.
  {
    name: 'origin mode, cursor waiting to wrap',
    cols: 10, rows: 5,
    steps: [`top\r\n${CSI}2;4r${CSI}?6h${CSI}2;1Habcdefghij`],
  },
  { name: 'origin mode, cursor waiting to wrap on one row', cols: 3, rows: 1, steps: [`${CSI}?6hgre`] },
  // The repaint keeps the regions: the next character scrolls the region, and
  // leaving the alternate screen in origin mode puts the cursor into the
  // primary region.
  { name: 'scroll region, cursor waiting to wrap', cols: 5, rows: 3, steps: [`${CSI}1;2r${CSI}2;1Habcde`] },
  { name: 'primary region behind the alternate screen', cols: 2, rows: 4, steps: [`${CSI}3;6r${CSI}?1049h${CSI}?6h`] },
  // The saved cursor counts its line from the oldest history line, also while
  // history rows move into the compact history and back.
  {
    name: 'cursor restored after history rows moved into the compact history',
    cols: 20, rows: 10,
    steps: [`${numbered(1, 50)}${ESC}[s`, { resize: [20, 9] }, `\r\nA\r\nB\r\nC${ESC}[u`],
  },
  {
    name: 'cursor restored by leaving the alternate screen after a taller then shorter screen',
    cols: 2, rows: 1,
    steps: [`${'\n'.repeat(38)}${CSI}s${CSI}1;8Hxt ni `, { resize: [2, 4] }, `${CSI}?1049l`, { resize: [2, 1] }],
  },
  {
    name: 'regions on both screens, origin mode',
    cols: 12, rows: 6,
    steps: [`${numbered(1, 9)}${CSI}2;3r${CSI}5;3Hab${CSI}?1049h${CSI}3;5r${CSI}?6h${CSI}3;1Habcdefghijkl`],
  },
  {
    name: 'scrolling inside a region',
    cols: 20, rows: 8,
    steps: [`top\r\n${CSI}2;6r${CSI}6;1H${numbered(1, 20, 'r')}${CSI}r${CSI}8;1Hbottom`],
  },
  {
    name: 'insert, delete, tabs, repeat and line drawing',
    cols: 30, rows: 6,
    steps: [
      'abcdef\r\x1b[3C\x1b[2@XY\r\n' +
      'abcdef\r\x1b[2C\x1b[2P\r\n' +
      'a\tb\tc\r\n' +
      `x${CSI}5b\r\n` +
      `${ESC}(0lqqqk\r\nx   x\r\nmqqqj${ESC}(B`,
    ],
  },
  {
    name: 'reverse index and line insert',
    cols: 20, rows: 5,
    steps: [`${numbered(1, 5)}${CSI}H${ESC}M${ESC}Mtop${CSI}3;1H${CSI}2Lins${CSI}4;1H${CSI}M`],
  },
  { name: 'erase of saved lines', cols: 20, rows: 5, steps: [numbered(1, 50), `${CSI}3J`, '\r\nafter'] },
  { name: 'full reset', cols: 20, rows: 5, steps: [`${CSI}31m${numbered(1, 50)}${CSI}?2004h`, `${ESC}c`, 'fresh'] },
  { name: 'alternate screen over history', cols: 30, rows: 10, steps: [numbered(1, 40, 'shell '), cursesScreen(30, 10)] },
  {
    name: 'alternate screen with pens on both sides',
    cols: 20, rows: 5,
    steps: [`${CSI}32mgreen prompt${CSI}?1049h${CSI}35malt text${CSI}3;4H`],
  },
  // leave: what the program sends later to return to the primary screen.
  { name: 'alternate screen entered with 47', cols: 20, rows: 5, steps: [`main${CSI}?47halt`], leave: `${CSI}?47l` },
  { name: 'colourised listing', cols: 80, rows: 24, steps: [colouredListing(200)] },
  { name: 'progress bar', cols: 50, rows: 6, steps: [progressBar(100)] },
  { name: 'five thousand lines', cols: 80, rows: 24, steps: [numbered(1, 5000)] },
  {
    name: 'resize narrower and wider',
    cols: 20, rows: 5,
    steps: ['abcdefghijklmnopqrstuvwxyz\r\n0123456789012345\r\n' + numbered(1, 10), { resize: [8, 5] }, 'X',
      { resize: [30, 6] }, 'Y'],
  },
  {
    name: 'resize while the alternate screen is active',
    cols: 30, rows: 10,
    steps: [numbered(1, 20, 'shell line '), cursesScreen(30, 10), { resize: [24, 8] }],
  },
  {
    name: 'resize with history in the compact store',
    cols: 40, rows: 10,
    steps: [numbered(1, 500, 'a fairly long line that wraps when narrow '), { resize: [25, 12] }],
  },
  // Rows erased with a colour keep it in the compact store, through a resize either way.
  {
    name: 'coloured erases in the compact store after a resize',
    cols: 20, rows: 5,
    steps: [`ab${CSI}44m${CSI}K${CSI}0m\r\ncd${CSI}41m${CSI}5X${CSI}0m\r\n` + numbered(1, 1200), { resize: [12, 5] }, 'X',
      { resize: [30, 6] }, 'Y'],
  },
  {
    name: 'coloured erases in the compact store after a widening',
    cols: 20, rows: 5,
    steps: [`ab${CSI}44m${CSI}K${CSI}0m\r\n` + numbered(1, 1200), { resize: [30, 6] }],
  },
  // A line in the compact store reflows as the reference's own: spaces the
  // program wrote are text it wraps at, in a colour too (as a progress bar
  // writes them); blanks erased with a colour after the text are not, and go
  // when the line is wrapped again.
  {
    name: 'spaces written blue in the compact store, narrower then wider',
    cols: 10, rows: 5,
    steps: [`ab${CSI}44m     ${CSI}0m\r\n` + numbered(1, 80), { resize: [5, 5] }, { resize: [12, 5] }],
  },
  {
    name: 'wide text erased blue after it in the compact store, narrower then wider',
    cols: 10, rows: 5,
    steps: [`中文字${CSI}44m${CSI}K${CSI}0m\r\n` + numbered(1, 80), { resize: [5, 5] }, { resize: [12, 5] }],
  },
  {
    name: 'spaces written in the default style in the compact store, narrower',
    cols: 10, rows: 5,
    steps: ['ab   \r\n' + numbered(1, 80), { resize: [4, 5] }],
  },
  {
    name: 'wrapped line erased blue after its text in the compact store, wider then back',
    cols: 10, rows: 5,
    steps: [`abcdefghijkl${CSI}44m${CSI}K${CSI}0m\r\n` + numbered(1, 80), { resize: [20, 5] }, { resize: [10, 5] }],
  },
  // The line that holds the cursor is only cut or padded at a resize, never
  // rewrapped, its rows in the compact store too; once it has ended, a later
  // resize rewraps it as any other line. (A line of double-width characters
  // cut in half is compared with the emulator in the screen model's own tests:
  // the reference keeps the cells cut off its cursor's line, with or without
  // a compact store.)
  {
    name: 'cursor line reaching into the compact store, wider',
    cols: 10, rows: 2,
    steps: ['x'.repeat(430), { resize: [12, 2] }],
  },
  {
    name: 'cursor line reaching into the compact store, narrower then wider',
    cols: 10, rows: 5,
    steps: ['x'.repeat(700), { resize: [5, 5] }, { resize: [12, 5] }],
  },
  {
    name: 'cursor line reaching into the compact store, narrower',
    cols: 10, rows: 2,
    steps: ['x'.repeat(423), { resize: [5, 2] }],
  },
  {
    name: 'cursor line reaching into the compact store, narrower, the cursor on the last column',
    cols: 10, rows: 2,
    steps: ['x'.repeat(430), { resize: [5, 2] }],
  },
  {
    name: 'cursor line of spaces written blue reaching into the compact store, wider then narrower',
    cols: 10, rows: 2,
    steps: [`${CSI}44m${' '.repeat(430)}`, { resize: [13, 2] }, { resize: [6, 2] }],
  },
  {
    name: 'cursor line reaching into the compact store, wider, ended, then narrower',
    cols: 10, rows: 2,
    steps: ['x'.repeat(430), { resize: [12, 2] }, '\r\nnext', { resize: [8, 3] }],
  },
  // The client's own scroll: a line feed or a wrap at its last row gives the new
  // line the background drawn with; the repaint erases it back where the screen
  // shows another.
  {
    name: 'line after a red erased end, in the compact history, wider',
    cols: 10, rows: 3,
    steps: [`a\r\nb\r\nc\r\nab${CSI}41m${CSI}K${CSI}0m\r\n` + numbered(1, 60), { resize: [15, 3] }],
  },
  {
    name: 'blue spaces wrapped in the compact history, wider by one',
    cols: 10, rows: 3,
    steps: [`a\r\nb\r\nc\r\n${CSI}44m${' '.repeat(12)}${CSI}0m1\r\n` + numbered(1, 60), { resize: [11, 3] }],
  },
  { name: 'line end from the last row after a red erase', cols: 10, rows: 3, steps: [`a\r\nb\r\nc${CSI}41m${CSI}K${CSI}0m\r\nd`] },
  {
    name: 'magenta row above the cursor, one row fewer',
    cols: 9, rows: 3,
    steps: [`${CSI}2;1H${CSI}45mabcdefghi${CSI}3;1H`, { resize: [9, 2] }],
  },
  // The cursor on the last column of a full row, the client waiting to wrap there.
  { name: 'cursor moved back onto the last column of a full row', cols: 10, rows: 3, steps: [`abcdefghij\r${CSI}9C`] },
  { name: 'cursor cut to the last column', cols: 10, rows: 3, steps: [`abcdefgh${CSI}5D`, { resize: [3, 3] }] },
  { name: 'cursor waiting to wrap after a full green row', cols: 5, rows: 3, steps: [`${CSI}42mabcde`] },
  // The client clears the alternate screen it enters with the pen's background.
  {
    name: 'alternate screen entered with a red pen, cleared in the default',
    cols: 10, rows: 3,
    steps: [`${CSI}41mx${CSI}?1049h${CSI}0m${CSI}2J${CSI}Hab`],
  },
  // The first line of the alternate screen continues a line that scrolled away.
  {
    name: 'alternate screen line continuing one scrolled away',
    cols: 5, rows: 2,
    steps: [`${CSI}?1049h${CSI}Habcdefghijklm`],
  },
  {
    name: 'alternate screen line continuing one cut by fewer rows',
    cols: 5, rows: 3,
    steps: [`${CSI}?1049h${CSI}Habcdefghijk`, { resize: [5, 2] }],
  },
  // The cursor waiting to wrap after blanks printed into the last column: the
  // client waits only after printing there, a cursor move stops on it.
  { name: 'cursor waiting to wrap after spaces', cols: 5, rows: 3, steps: ['ab   '] },
  { name: 'cursor waiting to wrap after blue spaces', cols: 5, rows: 3, steps: [`${CSI}44mab   `] },
  {
    name: 'cursor at the margin after blue blanks, wrap mode off',
    cols: 9, rows: 5,
    steps: [`${CSI}?7l${CSI}44mjevf zc c qx x akmy ${CSI}0m`],
  },
  { name: 'cursor waiting to wrap after a space, widened', cols: 2, rows: 1, steps: [{ resize: [13, 4] }, 'p brr w chrm '] },
  { name: 'cursor waiting to wrap after a space on two columns', cols: 2, rows: 1, steps: [{ resize: [2, 11] }, 'g '] },
  { name: 'cursor waiting to wrap above the text it scrolled down', cols: 5, rows: 3, steps: [`abc中${CSI}T`] },
  // Origin mode is switched on after the text, which homes the cursor.
  {
    name: 'cursor waiting to wrap in origin mode',
    cols: 2, rows: 2,
    steps: [`${CSI}s${CSI}1;2Hp${CSI}?6h${CSI}ulmqgon${CSI}0m`],
  },
  // The emulator's reflow leaves a leading spacer at the start of a continuation
  // row, where the client waits to wrap.
  {
    name: 'leading spacer at the start of a continuation row',
    cols: 3, rows: 1,
    steps: ['漢中示', { resize: [11, 1] }, '\r\n', { resize: [3, 6] }],
  },
  // A forced wrap on one row scrolls the wrapped row into the client's history.
  { name: 'forced wrap on one row', cols: 5, rows: 1, steps: [`${CSI}44m表語${CSI}0m${CSI}45m符${CSI}0m`] },
  // A leading spacer in an attribute that shows on blanks.
  {
    name: 'underlined leading spacer whose continuation went away',
    cols: 2, rows: 5,
    steps: [`${CSI}4;5r${CSI}3;3H${CSI}4m符\r\n\r\n`],
  },
  {
    name: 'underlined leading spacer before a plain wide character',
    cols: 4, rows: 3,
    steps: [`abc${CSI}4m中${CSI}24m${CSI}2;1H中`],
  },
  {
    name: 'plain leading spacer before an underlined wide character',
    cols: 4, rows: 3,
    steps: [`abc中${CSI}2;1H${CSI}4m中${CSI}24m`],
  },
  // The first line continues one that is gone: scrolled off by a scroll up,
  // its history erased, or its head rows dropped at the history limit.
  { name: 'first line continuing one scrolled off', cols: 4, rows: 6, steps: [`ifii vqc${CSI}S\r\n`] },
  {
    name: 'first line continuing one whose history was erased',
    cols: 2, rows: 2,
    steps: [`tef abp cs wrk\r\nf yfq xdgat ny\r\n${CSI}3J`],
  },
  {
    name: 'first line continuing one whose head left at the history limit',
    cols: 4, rows: 3,
    steps: [`abcdefghij\r\n${numbered(1, 4000)}\r\n`],
  },
  {
    name: 'first line continuing one whose head left at the history limit, one row',
    cols: 4, rows: 1,
    steps: [`abcdefghij\r\n${numbered(1, 3998)}\r\n`],
  },
  { name: 'first line continuing one whose history was erased, one row', cols: 2, rows: 1, steps: [`cnu${CSI}3J`] },
  // Double-width characters in a colour, rewrapped by the client: the cell it
  // skips at its margin keeps the default background, as the reference's reflow.
  {
    name: 'red double-width characters in the compact history, narrower',
    cols: 7, rows: 2,
    steps: [`${CSI}41m中中中${CSI}0m\r\n${numbered(1, 60)}`, { resize: [3, 2] }],
  },
  // An erased blank before a double-width character that starts the next row
  // is the margin a reflow skips, also once the row was in the compact history.
  {
    name: 'erased green blanks before a double-width character in the compact history, wider',
    cols: 2, rows: 6,
    steps: [`yrrhbq${CSI}42m${CSI}1K${CSI}m中${'x'.repeat(90)}\n`, { resize: [3, 8] }],
  },
  {
    name: 'double-width characters in the compact history, narrower rows rewrapped wider, one row',
    cols: 2, rows: 1,
    steps: ['中文', { resize: [3, 1] }, '\n'.repeat(40), { resize: [5, 1] }],
  },
  // A line whose head is in the compact history and whose tail is in the
  // emulator is rewrapped as one line: its coloured tail goes.
  {
    name: 'blue line across the compact history and the emulator, wider then narrower',
    cols: 2, rows: 2,
    steps: [`${CSI}44m${numbered(101, 160)}\r\n`, { resize: [3, 7] }, { resize: [2, 3] }],
  },
  // Widening leaves fewer lines than the screen holds: the screen takes the
  // compact history's lines back, as the reference pulls its history down.
  {
    name: 'much wider with the compact history pulled back onto the screen',
    cols: 36, rows: 4,
    steps: [` w${ESC}Dbeoihh mebmaa tugot cyi\nqjwrv jijt${CSI}Tk gqg${CSI}S xq si b prkx b eru\r\n`,
      { resize: [2, 9] }, { resize: [380, 9] }],
  },
];

// Recordings of real programs kept as fixtures by the emulator's own suite:
// {name, cols, rows, steps: [{w: hex} | {r: [cols, rows]}]}. Each gives a case
// for the whole recording and one cut after half of its steps (full-screen
// programs are then usually still on the alternate screen).
const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'term', 'fixtures');

function recordedSteps(steps) {
  return steps.map((s) => (s.r ? { resize: s.r } : Buffer.from(s.w, 'hex')));
}

export function recordedCases() {
  if (!fs.existsSync(fixtures)) return [];
  const out = [];
  for (const file of fs.readdirSync(fixtures).filter((f) => f.endsWith('.json')).sort()) {
    const rec = JSON.parse(fs.readFileSync(path.join(fixtures, file), 'utf8'));
    const steps = recordedSteps(rec.steps);
    out.push({ name: `recorded ${rec.name}`, cols: rec.cols, rows: rec.rows, steps });
    if (steps.length > 2) {
      out.push({ name: `recorded ${rec.name}, first half`, cols: rec.cols, rows: rec.rows,
        steps: steps.slice(0, Math.ceil(steps.length / 2)) });
    }
  }
  return out;
}
