// The application that lies on the accessibility bus (tests/e2e/atspi/hostile_app.cpp).
import { spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { collectJsonLines } from './json_lines.mjs';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');
export const hostileApp = path.join(release, 'platform', 'atspi', 'pelorin-hostile-a11y-app');

// Starts it with `args` and `env` added to this environment; resolves once it
// has registered with the accessibility bus. It ends with the test.
export async function startHostileApp(t, args, env = {}) {
  const child = spawn(hostileApp, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const lines = collectJsonLines(child.stdout);
  t.after(() => child.kill('SIGKILL'));
  const deadline = Date.now() + 15000;
  while (!lines.some((l) => l.ready)) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('the hostile application did not register');
    await sleep(50);
  }
  child.lines = lines;  // what it has printed, one parsed line each
  return child;
}

// A session bus of the test's own on which the hostile application (with
// `env`) owns the accessibility bus launcher's name and answers GetAddress with
// `launcherAddress` (`args` added to its command line); resolves to
// { address: the bus's address, launcher: the application }. Both end with the test.
export async function sessionBusWithLauncher(t, launcherAddress, env = {}, args = []) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => bus.kill('SIGKILL'));
  let printed = '';
  bus.stdout.on('data', (d) => { printed += d; });
  const deadline = Date.now() + 15000;
  while (!printed.includes('\n')) {
    if (bus.exitCode !== null || Date.now() > deadline) throw new Error('the session bus did not start');
    await sleep(50);
  }
  const address = printed.split('\n')[0];
  const launcher = await startHostileApp(t, ['--launcher', launcherAddress, ...args],
    { ...env, DBUS_SESSION_BUS_ADDRESS: address });
  return { address, launcher };
}
