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
