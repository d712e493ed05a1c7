// Start-up as a client and an operator see it: the command line, broker.json,
// the start-up log line, the port variable and a port that is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startBroker, runBroker, tempDir } from './lib/broker.mjs';
import { connect } from './lib/client.mjs';
import { rawConnect } from './lib/raw.mjs';
import { poll, sleep } from './lib/wait.mjs';

const STAMP = String.raw`\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z`;

test('--version prints the version line and starts nothing', async () => {
  const home = tempDir();
  const state = path.join(home, 'state');
  const result = await runBroker(['--version', 'ignored'], { env: { LH_HOME: state, LH_BROKER_PORT: '0' } });
  assert.deepEqual(result, { code: 0, signal: null, stdout: 'pelorin-broker 0.1.0 (protocol 2)\n', stderr: '' });
  assert.equal(fs.existsSync(state), false);
});

test('any other first argument runs the server', async () => {
  for (const arg of ['--versions', '-v', 'foo']) {
    const broker = await startBroker({ args: [arg] });
    const client = await connect(broker);
    assert.equal((await client.request({ t: 'hello' }, (m) => m.t === 'hello')).msg.pid, broker.pid);
    await broker.stop();
  }
});

test('broker.json is published compact, keys in order, mode 0600, in a state folder created 0700, with the actual port', async () => {
  const home = tempDir();
  const stateDir = path.join(home, 'a', 'b');
  const before = Date.now();
  const broker = await startBroker({ home, stateDir });
  try {
    const { stateText: text, state } = broker;
    assert.match(text, new RegExp(String.raw`^\{"pid":${broker.pid},"port":\d+,"token":"[0-9a-f]{48}","version":2,"startedAt":\d+,"impl":"[^"]+"\}$`));
    assert.ok(state.port > 0);
    assert.ok(state.startedAt >= before && state.startedAt <= Date.now());
    assert.equal(fs.statSync(broker.stateFile).mode & 0o777, 0o600);
    for (const dir of [path.join(home, 'a'), stateDir]) assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
    assert.deepEqual(fs.readdirSync(stateDir), ['broker.json']);

    const line = await broker.waitForLog(/ broker v2 /);
    const impl = state.impl.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    assert.match(line, new RegExp(`^${STAMP} broker v2 \\(${impl}\\) listening on 127\\.0\\.0\\.1:${state.port} pid ${broker.pid}$`));
    const client = await connect(broker);
    const hello = await client.request({ t: 'hello' }, (m) => m.t === 'hello');
    assert.equal(hello.msg.impl, state.impl);
    client.close();
  } finally {
    await broker.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('a symbolic link at broker.json or at its temporary path is replaced, and its target is never written', async () => {
  // The link is planted by a shell that then execs the broker: the shell's pid
  // is the broker's, so "$$" names the broker's own temporary path.
  for (const name of ['broker.json', 'broker.json.$$.tmp']) {
    const home = tempDir();
    const stateDir = path.join(home, 'state');
    const target = path.join(home, 'target');
    fs.writeFileSync(target, 'keep');
    const plant = `mkdir -p "$LH_HOME" && ln -s "$TARGET" "$LH_HOME/${name}" && exec "$@"`;
    const broker = await startBroker({ home, stateDir, env: { TARGET: target }, wrap: ['sh', '-c', plant, 'sh'] });
    try {
      assert.equal(fs.readFileSync(target, 'utf8'), 'keep', name);
      assert.deepEqual(fs.readdirSync(stateDir), ['broker.json'], name);
      assert.ok(fs.lstatSync(broker.stateFile).isFile(), name);
    } finally {
      await broker.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
});

test('an empty LH_HOME puts broker.json in the working directory', async () => {
  const home = tempDir();
  const broker = await startBroker({ home, stateDir: home, env: { LH_HOME: '' } });
  try {
    assert.ok(fs.existsSync(path.join(home, 'broker.json')));
  } finally {
    await broker.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('LH_BROKER_PORT with a leading plus names the port', async () => {
  const port = await freePort();
  const broker = await startBroker({ env: { LH_BROKER_PORT: `+${port}` } });
  try {
    assert.equal(broker.port, port);
  } finally {
    await broker.stop();
  }
});

test('a second broker on a taken port logs "fatal ..." and exits 1, leaving the first one and its broker.json alone', async () => {
  const first = await startBroker();
  try {
    const result = await runBroker([], { env: { HOME: first.home, LH_HOME: first.stateDir, LH_BROKER_PORT: String(first.port) } });
    assert.equal(result.code, 1);
    const lines = result.stderr.split('\n').filter(Boolean);
    assert.match(lines.at(-1), new RegExp(`^${STAMP} fatal \\S`));
    assert.equal(fs.readFileSync(first.stateFile, 'utf8'), first.stateText);
    assert.deepEqual(fs.readdirSync(first.stateDir), ['broker.json']);
    const client = await connect(first);
    assert.equal((await client.request({ t: 'hello' }, (m) => m.t === 'hello')).msg.pid, first.pid);
    client.close();
  } finally {
    await first.stop();
  }
});

// CPU seconds the process has used so far (user + system).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

test('running out of descriptors does not make the accept loop spin, and serving resumes once they are free', async () => {
  const broker = await startBroker({ wrap: ['prlimit', '--nofile=48:48', '--'] });
  const conns = [];
  try {
    // More connections than descriptors: the rest wait in the backlog while
    // accepting fails; the accepted ones sit in their 5-second handshake.
    for (let i = 0; i < 80; i++) conns.push(await rawConnect(broker.port));
    const open = () => fs.readdirSync(`/proc/${broker.pid}/fd`).length;
    await poll(() => (open() >= 46 ? true : undefined), 10000, 'the broker to use up its descriptors');
    const before = cpuSeconds(broker.pid);
    await sleep(2000);
    const used = cpuSeconds(broker.pid) - before;
    assert.ok(used < 1, `the broker used ${used} s of CPU in 2 s while accepting failed`);
    for (const conn of conns) conn.destroy();
    const client = await connect(broker);
    assert.equal((await client.request({ t: 'hello' }, (m) => m.t === 'hello')).msg.pid, broker.pid);
    client.close();
  } finally {
    for (const conn of conns) conn.destroy();
    await broker.stop();
  }
});
