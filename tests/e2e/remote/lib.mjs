// Shared pieces of the remote-control helper's end-to-end tests: the built
// helper, a private home with its recorder folder, the GTK fixture window.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { installDesktopFile } from '../lib/desktop_file.mjs';
import { collectJsonLines } from '../lib/json_lines.mjs';
import { waitFor } from '../lib/wait.mjs';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');
export const helpersDir = path.join(release, 'bundle', 'Pelorin.app', 'Contents', 'Resources', 'app', 'helpers');
export const helper = path.join(helpersDir, 'Pelorin (control).app', 'Contents', 'MacOS', 'app.pelorin.control');
export const fixture = path.join(release, 'helpers', 'remote', 'pelorin-remote-fixture');
export const coreDriver = path.join(release, 'desktop', 'pelorin-desktop-core-driver');
export { sleep, waitFor };

// The fixture is launched from its desktop file, org.example.Fixture, which
// every program of the tests sees installed.
export const fixtureBundle = 'org.example.Fixture';
export const fixtureName = 'Example Fixture';
const fixtureDesktop = installDesktopFile(fixtureBundle, fixtureName, fixture);
process.env.XDG_DATA_HOME = fixtureDesktop.dataHome;

export function makeHome(t) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-remote-'));
  const recorder = path.join(home, '.loomhall', 'recorder');
  fs.mkdirSync(recorder, { recursive: true, mode: 0o700 });
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  return { home, recorder };
}

// Starts the helper with `args` and a private home; `env` is laid over the environment.
export function startHelper(args, home, env = {}) {
  return spawn(helper, args, { env: { ...process.env, HOME: home, ...env }, stdio: 'ignore' });
}

// Resolves to the child's exit status.
export function exited(child) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    child.on('error', reject);
    child.on('exit', (code) => resolve(code));
  });
}

// Runs the helper with `args`; resolves to its exit status.
export function runHelper(args, home) {
  return exited(startHelper(args, home));
}

// Writes `request` into the recorder folder, runs it, returns the parsed result.
export async function request(where, body, name = 'req') {
  const req = path.join(where.recorder, `${name}.json`);
  const out = path.join(where.recorder, `${name}.out.json`);
  fs.writeFileSync(req, JSON.stringify(body));
  const code = await runHelper(['run', '--in', req, '--out', out], where.home);
  if (code !== 0) throw new Error(`helper exited with ${code}`);
  return JSON.parse(fs.readFileSync(out, 'utf8'));
}

// Starts the fixture window; resolves once it has been drawn. `lines` collects its JSON lines.
export async function startFixture(t, args = []) {
  const child = spawn(fixture, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...fixtureDesktop.launched } });
  const lines = collectJsonLines(child.stdout);
  t.after(() => child.kill('SIGKILL'));
  await waitFor('the fixture window', () => lines.some((l) => l.ready), 15000);
  return { child, lines };
}

// The colour of one pixel of an image file, as [r, g, b].
export function pixel(file, x, y) {
  const text = execFileSync('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'], { encoding: 'utf8' });
  return text.trim().split(',').map(Number);
}

export function imageSize(file) {
  return execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim().split(' ').map(Number);
}

// A window's client area (without the window manager's frame), from xwininfo.
export function clientArea(id) {
  const text = execFileSync('xwininfo', ['-id', String(id)], { encoding: 'utf8' });
  const value = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), w: value('Width'), h: value('Height') };
}
