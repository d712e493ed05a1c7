// Stops and starts again the private PulseAudio that the running stage started
// (tests/lib/private_pulse.sh), for tests of a sound server that goes away. The
// server comes back with the same socket, sinks and defaults.
import { spawnSync } from 'node:child_process';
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
