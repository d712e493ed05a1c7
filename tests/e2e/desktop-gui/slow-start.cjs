// Preloaded into the stand-in server (NODE_OPTIONS=--require) to hold its start
// back, so that the shell shows its start page first.
Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, Number(process.env.PELORIN_TEST_SERVER_DELAY_MS ?? 1500));
