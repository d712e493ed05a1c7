// Output streams for the feed benchmark, as programs write them to a terminal
// of 120x40. Deterministic: a fixed-seed generator picks positions and colours.
const CSI = '\x1b[';

function random(seed) {
  let s = seed;
  return (n) => {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    return s % n;
  };
}

// Plain text lines, as `cat` of a log file shows them.
export function plainLines(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    out.push(`${String(i).padStart(6, '0')} INFO request handled in ${i % 997} ms path=/api/items/${i % 4099} status=200 ok`);
  }
  return out.join('\r\n') + '\r\n';
}

// Build output as compilers print it: paths, coloured severities, carets.
export function compilerOutput(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    switch (i % 4) {
      case 0:
        out.push(`${CSI}1msrc/module${i % 37}/file_${i % 101}.cpp:${(i * 7) % 900}:${i % 80}:${CSI}0m ` +
          `${CSI}1;31merror:${CSI}0m expected ';' before '}' token [${CSI}1;35m-Werror=parse${CSI}0m]`);
        break;
      case 1:
        out.push(`  ${(i * 7) % 900} |     return value_${i % 17} + compute(${i % 5}); ${CSI}32m^~~~~~${CSI}0m`);
        break;
      case 2:
        out.push(`${CSI}38;5;${i % 256}m[${String(i % 1000).padStart(4)}/4000]${CSI}0m Building CXX object part_${i % 211}.cpp.o`);
        break;
      default:
        out.push(`${CSI}38;2;${i % 256};${(i * 3) % 256};200mnote:${CSI}0m candidate: 'int f(int)'`);
    }
  }
  return out.join('\r\n') + '\r\n';
}

// A full-screen program (a process monitor, a dashboard) repainting every cell
// of the screen each frame: each row addressed, colours changing every few
// cells, now and then a jump to another column as curses makes when it skips
// cells.
export function denseCells(frames, cols = 120, rows = 40) {
  const rnd = random(7);
  let out = '';
  for (let f = 0; f < frames; f++) {
    for (let r = 1; r <= rows; r++) {
      out += `${CSI}${r};1H`;
      let c = 0;
      while (c < cols) {
        const n = Math.min(cols - c, 1 + rnd(8));
        if (rnd(6) === 0) out += `${CSI}${r};${c + 1}H`;
        out += `${CSI}38;5;${rnd(256)};4${rnd(8)}m`;
        for (let k = 0; k < n; k++) out += String.fromCharCode(33 + rnd(90));
        c += n;
      }
    }
  }
  return out + `${CSI}0m`;
}

// The worst case for the parser: every single cell addressed and coloured on its own.
export function singleCells(updates, cols = 120, rows = 40) {
  const rnd = random(5);
  let out = '';
  for (let i = 0; i < updates; i++) {
    out += `${CSI}${1 + rnd(rows)};${1 + rnd(cols)}H${CSI}3${rnd(8)};4${rnd(8)}m${String.fromCharCode(33 + rnd(90))}`;
  }
  return out + `${CSI}0m`;
}

// A pager or log pane: lines scrolling inside a region with a status line below.
export function regionScroll(lines, rows = 40) {
  let out = `${CSI}2;${rows - 2}r${CSI}${rows - 2};1H`;
  for (let i = 0; i < lines; i++) {
    out += `\n\r${CSI}36m${String(i).padStart(6)}${CSI}0m  scrolled line of a pane with some text in it`;
    if (i % 50 === 0) out += `${CSI}7${CSI}${rows};1H${CSI}7m status ${i} ${CSI}0m${CSI}K${CSI}8`;
  }
  return out + `${CSI}r`;
}

// An editor on the alternate screen: pieces of code lines written at random
// places, some highlighted.
export function altScreenWrites(writes, cols = 120, rows = 40) {
  const rnd = random(11);
  const code = 'for (const auto& item : items) { total += item.value * weight(item.kind); } // sum';
  let out = `${CSI}?1049h${CSI}H${CSI}2J`;
  for (let i = 0; i < writes; i++) {
    const len = 4 + rnd(36);
    const from = rnd(code.length - len);
    out += `${CSI}${1 + rnd(rows)};${1 + rnd(cols - len)}H${rnd(3) ? '' : `${CSI}1;33m`}${code.slice(from, from + len)}${CSI}0m`;
  }
  return out + `${CSI}?1049l`;
}

// Text with double-width characters and combining marks.
export function wideAndCombining(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    out.push(`${i % 100} 中文字符的输出和日本語のテキスト 한국어 e\u0301te\u0301 na\u0308ive ｆｕｌｌｗｉｄｔｈ a\u0300\u0316b`);
  }
  return out.join('\r\n') + '\r\n';
}

export const STREAMS = {
  'plain lines': () => plainLines(60000),
  'coloured compiler output': () => compilerOutput(50000),
  'dense cell updates': () => denseCells(300),
  'single-cell updates (worst case)': () => singleCells(300000),
  'scrolling in a region': () => regionScroll(60000),
  'alternate-screen random writes': () => altScreenWrites(120000),
  'wide and combining characters': () => wideAndCombining(50000),
};
