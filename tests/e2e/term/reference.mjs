// The reference terminal's state for a byte stream, in the same JSON shape
// that term-probe prints (see term/tools/term_probe.cpp).
import xtermHeadless from '@xterm/headless';

const { Terminal } = xtermHeadless;

function colourText(cell, which) {
  const isDefault = which === 'fg' ? cell.isFgDefault() : cell.isBgDefault();
  if (isDefault) return 'd';
  const value = which === 'fg' ? cell.getFgColor() : cell.getBgColor();
  const isRgb = which === 'fg' ? cell.isFgRGB() : cell.isBgRGB();
  if (isRgb) return '#' + value.toString(16).padStart(6, '0');
  return 'p' + value;
}

function styleText(cell) {
  let flags = '';
  if (cell.isBold()) flags += 'b';
  if (cell.isDim()) flags += 'd';
  if (cell.isItalic()) flags += 'i';
  if (cell.isUnderline()) flags += 'u';
  if (cell.isBlink()) flags += 'k';
  if (cell.isInverse()) flags += 'r';
  if (cell.isInvisible()) flags += 'h';
  if (cell.isStrikethrough()) flags += 's';
  if (cell.isOverline()) flags += 'o';
  return `${colourText(cell, 'fg')}/${colourText(cell, 'bg')}/${flags}`;
}

function rowJson(buffer, y, cols, nextWrapped) {
  const line = buffer.getLine(y);
  const cells = [];
  const cell = buffer.getNullCell();
  for (let x = 0; x < cols; x++) {
    line.getCell(x, cell);
    cells.push([cell.getChars(), cell.getWidth(), styleText(cell)]);
  }
  return { text: line.translateToString(true), wrapped: nextWrapped, cells };
}

function write(term, data) {
  return new Promise((resolve) => term.write(data, resolve));
}

// request: {cols, rows, scrollback, steps: [{w: hex} | {r: [cols, rows]}]}
export async function referenceState(request) {
  const term = new Terminal({
    cols: request.cols,
    rows: request.rows,
    scrollback: request.scrollback ?? 1000,
    allowProposedApi: true,
  });
  for (const step of request.steps ?? []) {
    if (typeof step.w === 'string') await write(term, Buffer.from(step.w, 'hex'));
    if (Array.isArray(step.r)) term.resize(step.r[0], step.r[1]);
  }
  const active = term.buffer.active;
  const normal = term.buffer.normal;
  const isWrapped = (buffer, y) => {
    const line = buffer.getLine(y);
    return line ? line.isWrapped : false;
  };
  const screen = [];
  for (let y = 0; y < term.rows; y++) {
    // After some resizes the reference keeps a line below the last visible
    // one; it is not on the screen, so the last row continues nowhere.
    const last = y === term.rows - 1;
    screen.push(rowJson(active, active.baseY + y, term.cols, !last && isWrapped(active, active.baseY + y + 1)));
  }
  const history = [];
  const historyWrapped = [];
  for (let y = 0; y < normal.baseY; y++) {
    history.push(normal.getLine(y).translateToString(true));
    historyWrapped.push(isWrapped(normal, y + 1));
  }
  const normalText = [];
  if (active.type === 'alternate') {
    for (let y = 0; y < term.rows; y++) normalText.push(normal.getLine(normal.baseY + y).translateToString(true));
  }
  const m = term.modes;
  const state = {
    cols: term.cols,
    rows: term.rows,
    alt: active.type === 'alternate',
    cursor: [active.cursorX, active.cursorY],
    cursorVisible: !term._core.coreService.isCursorHidden,
    modes: {
      applicationCursorKeys: m.applicationCursorKeysMode,
      applicationKeypad: m.applicationKeypadMode,
      bracketedPaste: m.bracketedPasteMode,
      insert: m.insertMode,
      origin: m.originMode,
      sendFocus: m.sendFocusMode,
      wraparound: m.wraparoundMode,
      mouse: m.mouseTrackingMode === 'x10' ? 'vt200' : m.mouseTrackingMode,
    },
    screen,
    normal: normalText,
    history,
    historyWrapped,
  };
  term.dispose();
  return state;
}
