// Output streams for the screen benchmarks.
const CSI = '\x1b[';

// Build output as compilers print it: paths, positions, coloured severities,
// quoted source lines. Lines of 40 to 140 characters.
export function compilerOutput(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    switch (i % 4) {
      case 0:
        out.push(`${CSI}1msrc/module${i % 37}/file_${i % 101}.cpp:${(i * 7) % 900}:${i % 80}:${CSI}0m ` +
          `${CSI}1;31merror:${CSI}0m expected ';' before '}' token (in expansion of ${CSI}1mMACRO_${i % 13}${CSI}0m) ` +
          `[${CSI}1;35m-Werror=parse${CSI}0m]`);
        break;
      case 1:
        out.push(`  ${(i * 7) % 900} |     return value_${i % 17} + compute(${i % 5}, "text ${i}") ${CSI}32m^~~~~~${CSI}0m`);
        break;
      case 2:
        out.push(`${CSI}38;5;${i % 256}m[${String(i % 1000).padStart(4)}/4000]${CSI}0m Building CXX object ` +
          `CMakeFiles/target.dir/src/part_${i % 211}.cpp.o`);
        break;
      default:
        out.push(`${CSI}38;2;${i % 256};${(i * 3) % 256};200mnote:${CSI}0m candidate: 'int f(int)'`);
    }
  }
  return out.join('\r\n');
}

// The worst case for the compact history: every line fills the 200 columns with
// cells of changing colours.
export function denseColour(lines, cols) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    let line = '';
    for (let c = 0; c < cols; c += 10) line += `${CSI}3${(i + c) % 8};4${(i + c / 10) % 8}m${'abcdefghij'}`;
    out.push(`${line}${CSI}0m`);
  }
  return out.join('\r\n');
}
