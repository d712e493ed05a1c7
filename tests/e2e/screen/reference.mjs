// The reference terminal (@xterm/headless) and a comparable picture of its state.
import xtermHeadless from '@xterm/headless';

const { Terminal } = xtermHeadless;

// The screen model keeps 4,000 lines of history; the reference keeps as many.
export const HISTORY_LINES = 4000;

export function makeTerminal(cols, rows) {
  return new Terminal({ cols, rows, scrollback: HISTORY_LINES, allowProposedApi: true });
}

export function write(term, data) {
  return new Promise((resolve) => term.write(data, resolve));
}

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return '';
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg ? cell.isFgRGB() : cell.isBgRGB()) return `#${value.toString(16).padStart(6, '0')}`;
  return `${value}`;  // 16 and 256 palette entries are one space of indexes
}

// One cell as text: characters, width, colours and attributes, as far as they
// can be seen. A never-written cell and a written space look alike, so both read
// as a space; on a blank cell the foreground and the attributes that only change
// the look of characters are invisible, unless inverse, underline or strikeout
// draw with the foreground. Flags named in leaveOut are not shown.
function cellText(cell, leaveOut) {
  const chars = cell.getChars() || (cell.getWidth() === 0 ? '' : ' ');
  const blank = chars === ' ' && !cell.isInverse() && !cell.isUnderline() && !cell.isStrikethrough();
  const flags = blank ? '' : [
    cell.isBold() && 'b', cell.isDim() && 'd', cell.isItalic() && 'i', cell.isUnderline() && 'u',
    cell.isInverse() && 'r', cell.isInvisible() && 'h', cell.isStrikethrough() && 's', cell.isBlink() && 'k',
    cell.isOverline() && 'o',
  ].filter((f) => f && !leaveOut.includes(f)).join('');
  const fg = blank ? '' : colour(cell, true);
  const bg = colour(cell, false);
  const style = fg || bg || flags ? `{${fg}/${bg}/${flags}}` : '';
  return `${chars}${cell.getWidth() === 2 ? '²' : ''}${style}`;
}

function lineText(buffer, y, cols, leaveOut) {
  const line = buffer.getLine(y);
  if (!line) return '<missing>';
  const cells = [];
  const cell = buffer.getNullCell();
  for (let x = 0; x < cols; x++) {
    line.getCell(x, cell);
    cells.push(cellText(cell, leaveOut));
  }
  return `${line.isWrapped ? '↩' : ' '}${cells.join('')}`;
}

function bufferLines(buffer, cols, leaveOut) {
  const lines = [];
  for (let y = 0; y < buffer.length; y++) lines.push(lineText(buffer, y, cols, leaveOut));
  return lines;
}

// What a user of the terminal sees and what decides its next output; the
// attribute flags named in leaveOut (letters as in a cell's text) are left out.
export function picture(term, leaveOut = '') {
  const active = term.buffer.active;
  const m = term.modes;
  return {
    size: `${term.cols}x${term.rows}`,
    type: active.type,
    normal: bufferLines(term.buffer.normal, term.cols, leaveOut),
    alternate: active.type === 'alternate' ? bufferLines(term.buffer.alternate, term.cols, leaveOut) : null,
    cursor: `${active.cursorX},${active.cursorY}`,
    modes: {
      applicationCursorKeys: m.applicationCursorKeysMode,
      applicationKeypad: m.applicationKeypadMode,
      bracketedPaste: m.bracketedPasteMode,
      insert: m.insertMode,
      origin: m.originMode,
      focus: m.sendFocusMode,
      wraparound: m.wraparoundMode,
      mouse: m.mouseTrackingMode,
    },
  };
}

// Differences between two pictures, as readable lines (empty when equal).
export function differences(expected, actual) {
  const out = [];
  for (const key of ['size', 'type', 'cursor']) {
    if (expected[key] !== actual[key]) out.push(`${key}: reference ${expected[key]}, repainted ${actual[key]}`);
  }
  for (const key of Object.keys(expected.modes)) {
    if (expected.modes[key] !== actual.modes[key])
      out.push(`mode ${key}: reference ${expected.modes[key]}, repainted ${actual.modes[key]}`);
  }
  for (const key of ['normal', 'alternate']) {
    const a = expected[key] ?? [];
    const b = actual[key] ?? [];
    if ((expected[key] === null) !== (actual[key] === null)) out.push(`${key}: present in only one`);
    if (a.length !== b.length) out.push(`${key}: reference ${a.length} lines, repainted ${b.length}`);
    // Compare from the bottom so that a length difference still lines up the screen.
    for (let i = 1; i <= Math.min(a.length, b.length); i++) {
      if (a[a.length - i] !== b[b.length - i]) {
        out.push(`${key} line ${a.length - i}:\n  reference ${JSON.stringify(a[a.length - i])}\n  repainted ${JSON.stringify(b[b.length - i])}`);
        if (out.length > 12) return out;
      }
    }
  }
  return out;
}
