// Waiting for a condition by polling: `check` (plain or async) runs every
// `pollMs` until it returns a truthy value, which waitFor resolves with. Once
// `timeoutMs` has passed after a failed check, it rejects naming `what`.
import { setTimeout as sleep } from 'node:timers/promises';

export async function waitFor(what, check, timeoutMs = 10000, pollMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(pollMs);
  }
}
