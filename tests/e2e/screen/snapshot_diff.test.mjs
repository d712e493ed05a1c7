// A repaint text written into a fresh reference terminal of the same size must
// reproduce what the reference shows after the whole raw stream: history,
// screen, alternate screen, cursor, pen and modes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { differences, makeTerminal, picture, write } from './reference.mjs';
import { hex, runScreenTest } from './screen_test_client.mjs';
import { cases, recordedCases } from './streams.mjs';
import { knownDifferences } from './known_differences.mjs';

async function replay(c) {
  const reference = makeTerminal(c.cols, c.rows);
  const commands = [{ cols: c.cols, rows: c.rows }];
  for (const step of c.steps) {
    if (typeof step === 'object' && step.resize) {
      reference.resize(...step.resize);
      commands.push({ r: step.resize });
    } else {
      await write(reference, Buffer.from(step));
      commands.push({ w: hex(step) });
    }
  }
  commands.push({ snap: true });
  const [snap] = await runScreenTest(commands);
  const repainted = makeTerminal(snap.cols, snap.rows);
  await write(repainted, snap.snap);
  return { reference, repainted };
}

// Differences not explained by the list of known ones; a listed difference that no
// longer shows fails too, so that the list stays true.
function unexplained(name, diffs) {
  const listed = knownDifferences.filter((q) => q.cases.includes(name));
  const left = diffs.filter((d) => !listed.some((q) => q.pattern.test(d)));
  for (const q of listed) {
    assert.ok(diffs.some((d) => q.pattern.test(d)), `listed difference no longer seen in "${name}": ${q.reason}`);
  }
  return left;
}

for (const c of [...cases, ...recordedCases()]) {
  test(`repaint reproduces: ${c.name}`, async () => {
    const { reference, repainted } = await replay(c);
    const diffs = differences(picture(reference), picture(repainted));

    // What follows the repaint lands alike: leaving the alternate screen shows the
    // same primary screen, and the next character gets the same place and pen.
    if (reference.buffer.active.type === 'alternate') {
      const leave = c.leave ?? '\x1b[?1049l';
      await write(reference, leave);
      await write(repainted, leave);
      diffs.push(...differences(picture(reference), picture(repainted)).map((d) => `after leaving: ${d}`));
    }
    await write(reference, 'Z');
    await write(repainted, 'Z');
    diffs.push(...differences(picture(reference), picture(repainted)).map((d) => `after Z: ${d}`));

    assert.deepEqual(unexplained(c.name, diffs), []);
  });
}
