// The X server's input state for the remote-control tests, read through one
// X client (pelorin-x-input-state) that stays connected for the whole test
// file: while it is connected the server never resets, so held keys and
// leftover key bindings stay visible from one test to the next.
import { spawn } from 'node:child_process';
import path from 'node:path';

const release = process.env.PELORIN_RELEASE;
const inputState = path.join(release, 'helpers', 'remote', 'pelorin-x-input-state');

let watcher;
function askX(command) {
  if (!watcher) {
    const child = spawn(inputState, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const pending = [];
    let rest = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      rest += d;
      for (let i; (i = rest.indexOf('\n')) >= 0; rest = rest.slice(i + 1)) pending.shift()(JSON.parse(rest.slice(0, i)));
      if (!pending.length) child.stdout.unref();
    });
    // Kept only while a question waits: the test file ends when its tests do.
    child.unref();
    child.stdin.unref();
    child.stdout.unref();
    watcher = { child, pending };
  }
  return new Promise((resolve) => {
    watcher.pending.push(resolve);
    watcher.child.stdout.ref();
    watcher.child.stdin.write(command + '\n');
  });
}

// What the X server holds down and where the pointer is: { keys, buttons, x, y }.
export function xState() {
  return askX('state');
}

// The keyboard mapping: key code (as a string) to its keysyms, for key codes that have one.
export async function keyMap() {
  return (await askX('map')).map;
}

// Binds a key code to one keysym, as another X client would.
export function bindKey(code, keysym) {
  return askX(`bind ${code} ${keysym}`);
}

// The key codes whose keysyms differ between two mappings.
export function mapChanges(before, after) {
  const codes = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...codes].filter((c) => JSON.stringify(before[c]) !== JSON.stringify(after[c])).map(Number);
}
