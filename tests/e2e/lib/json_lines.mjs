// Collects the JSON lines a child program writes on a stream, in order, each
// parsed as soon as its line feed arrives.
export function collectJsonLines(stream) {
  const lines = [];
  let buffer = '';
  stream.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffer.slice(0, nl)));
      buffer = buffer.slice(nl + 1);
    }
  });
  return lines;
}

// The JSON lines of a stream, taken in order: `nextLine(match, what)` resolves
// with the first line after the last one taken that matches (lines in between
// are passed over). It rejects once `timeoutMs` has passed without one, naming
// `what` and listing the lines seen.
export function jsonLineReader(stream, timeoutMs) {
  const lines = collectJsonLines(stream);
  let taken = 0;
  const nextLine = (match, what) => new Promise((resolve, reject) => {
    const started = Date.now();
    const check = () => {
      const i = lines.findIndex((l, index) => index >= taken && match(l));
      if (i >= 0) {
        taken = i + 1;
        resolve(lines[i]);
      } else if (Date.now() - started > timeoutMs) {
        reject(new Error(`no line ${what}; lines: ${JSON.stringify(lines)}`));
      } else {
        setTimeout(check, 20);
      }
    };
    check();
  });
  return { lines, nextLine };
}
