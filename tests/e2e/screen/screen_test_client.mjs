// Runs the broker's screen test mode over a list of commands and returns the
// objects it prints.
import { spawn } from 'node:child_process';
import path from 'node:path';

// The broker to run: PELORIN_BROKER, else the one in the PELORIN_RELEASE build.
export function screenTestCommand() {
  if (process.env.PELORIN_BROKER) return [process.env.PELORIN_BROKER, ['--screen-test']];
  const release = process.env.PELORIN_RELEASE;
  if (!release) throw new Error('PELORIN_RELEASE (or PELORIN_BROKER) must name the broker to test');
  return [path.join(release, 'broker', 'pelorin-broker'), ['--screen-test']];
}

export function hex(data) {
  return Buffer.from(data).toString('hex');
}

export function runScreenTest(commands) {
  const [file, args] = screenTestCommand();
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`screen test exited with ${code}: ${err}`));
      const text = Buffer.concat(out).toString('utf8');
      resolve(text.split('\n').filter((l) => l.length > 0).map((l) => JSON.parse(l)));
    });
    child.stdin.end(commands.map((c) => JSON.stringify(c)).join('\n') + '\n');
  });
}
