// Preloaded into the stand-in server (NODE_OPTIONS=--require) to hold its start
// back until the test creates the file PELORIN_TEST_SERVER_GATE, so that the
// shell shows its start page first however slow the machine is. A gate never
// opened lets the server start after a minute.
const fs = require('node:fs');

const gate = process.env.PELORIN_TEST_SERVER_GATE;
const cell = new Int32Array(new SharedArrayBuffer(4));
for (let waited = 0; gate && !fs.existsSync(gate) && waited < 60000; waited += 50) Atomics.wait(cell, 0, 0, 50);
