// Shared by the small helpers' suites: paths of the built programs, running a
// program to its end, and temporary folders.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE is not set');

// The executable of a helper inside the shell's bundle, as the shell starts it.
export function helperPath(bundle, executable) {
  return join(release, 'bundle/Pelorin.app/Contents/Resources/app/helpers', bundle, 'Contents/MacOS', executable);
}

export function tempDir(t, prefix = 'pelorin-helper-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs a program to its end; resolves with { status, signal, stdout, stderr }.
export function run(file, args, { env, input, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env: env ?? process.env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${file} did not end`)); }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => { clearTimeout(timer); resolve({ status, signal, stdout, stderr }); });
    if (input !== undefined) child.stdin.end(input);
  });
}

export function mustRun(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}
