// Another user's attack on the helpers' short-lived Unix listeners
// (tests/e2e/atspi/unix_flood.cpp, run as nobody), for the length of a test.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { waitFor } from './wait.mjs';

const release = process.env.PELORIN_RELEASE;
if (!release) throw new Error('PELORIN_RELEASE must name the build folder');
const flooder = path.join(release, 'platform', 'atspi', 'pelorin-unix-flood');

// Resolves once the flood has begun; it ends with the test.
export async function startUnixFlood(t) {
  const folders = ['/tmp', '/dev/shm', process.env.XDG_RUNTIME_DIR].filter(Boolean);
  const child = spawn(flooder, folders, { uid: 65534, gid: 65534, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await waitFor('the flood', () => {
    if (child.exitCode !== null) throw new Error(`the flood ended with ${child.exitCode}`);
    return out.includes('flooding');
  });
  return child;
}
