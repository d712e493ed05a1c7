// Stops and starts again the private PulseAudio that the running stage started
// (tests/lib/private_pulse.sh), for tests of a sound server that goes away. The
// server comes back with the same socket, sinks and defaults.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('../../lib/private_pulse.sh', import.meta.url));

function inShell(command) {
  if (!process.env.PELORIN_PRIVATE_PULSE) throw new Error('no private PulseAudio: PELORIN_PRIVATE_PULSE is not set');
  const r = spawnSync('bash', ['-c', `. "$0" && ${command}`, script], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.status !== 0) throw new Error(`${command} failed: ${r.stderr}`);
}

export function stopPulse() {
  inShell('stop_private_pulse');
}

export function startPulse() {
  inShell('start_private_pulse "$PELORIN_PRIVATE_PULSE"');
}

// A free TCP port on the loopback address, as the system hands one out.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a further sound server that turns every client of the returned `env`
// away: it listens on a loopback TCP port and asks for a cookie that those
// clients do not have (a client of the same user on a Unix socket would be let
// in by its credentials). `stop` ends it and removes its folder.
export async function startRefusingPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'pelorin-refusing-pulse-'));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  mkdirSync(join(dir, 'home'));
  writeFileSync(join(dir, 'cookie'), randomBytes(256));
  writeFileSync(join(dir, 'wrong-cookie'), randomBytes(256));
  const port = await freePort();
  const own = { XDG_RUNTIME_DIR: join(dir, 'run'), PULSE_RUNTIME_PATH: join(dir, 'run/pulse'),
    PULSE_STATE_PATH: join(dir, 'state'), HOME: join(dir, 'home') };
  const server = spawn('pulseaudio', ['--daemonize=no', '--system=false', '-n', '--exit-idle-time=-1',
    '--use-pid-file=false', '--log-target=stderr',
    `--load=module-native-protocol-tcp port=${port} listen=127.0.0.1 auth-anonymous=0 auth-cookie=${join(dir, 'cookie')}`,
    '--load=module-null-sink sink_name=speakers'], { env: { ...process.env, ...own }, stdio: 'ignore' });
  const stop = () => { server.kill(); rmSync(dir, { recursive: true, force: true }); };
  const address = `tcp:127.0.0.1:${port}`;
  const answers = () => spawnSync('pactl', ['info'], {
    env: { ...process.env, ...own, PULSE_SERVER: address, PULSE_COOKIE: join(dir, 'cookie') }, stdio: 'ignore',
  }).status === 0;
  for (let i = 0; i < 100 && !answers(); i++) await new Promise((r) => setTimeout(r, 100));
  if (!answers()) {
    stop();
    throw new Error('the refusing sound server did not start');
  }
  const env = { ...process.env, ...own, PULSE_SERVER: address, PULSE_COOKIE: join(dir, 'wrong-cookie') };
  return { env, stop };
}
