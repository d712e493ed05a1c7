// Locating and starting this user's server when ports are taken, with real
// listeners of another account, the kernel's socket tables and the stand-in server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  driver, foreignListener, getJson, makeHome, portOpen, run, start, standIn, testBundle, waitFor,
} from './lib.mjs';

const bundledDriver = path.join(testBundle, 'Contents', 'MacOS', 'pelorin-desktop-core-driver');
const resources = path.join(testBundle, 'Contents', 'Resources');

test("another user's server on 4580 makes ours start on 4590 with its port variables", async (t) => {
  const home = makeHome(t);
  await foreignListener(t, 4580);
  start(t, bundledDriver, ['start-server', resources], { home });

  const info = await waitFor('the stand-in on 4590', () => getJson(4590, '/__devserver/info'), 15000);
  assert.deepEqual(info.env, {
    LH_PORT: '4590', LH_BROKER_PORT: '4591', LH_PACKAGED: '1', PELORIN_APP_EXE: bundledDriver,
  });
  assert.equal(info.cwd, path.join(resources, 'app'));
  const log = fs.readFileSync(path.join(home, '.loomhall', 'server.log'), 'utf8');
  assert.equal(log.split('\n')[0],
    "[pelorin] 127.0.0.1:4580 is held by another user's Pelorin (or not provably this user's): " +
    "starting this user's on 4590 (broker 4591)");

  // The port file (written by the server) and the kernel's table prove the server on 4590 is ours.
  await waitFor('the port file', () => fs.existsSync(path.join(home, '.loomhall', 'port')));
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), '127.0.0.1:4590');
  // Ours on 4590 stays usable for a new decision.
  assert.deepEqual(JSON.parse((await run(driver, ['choose-ports'], { home })).stdout),
    { kind: 1, port: 4590, broker_port: 4591 });

  // A port file that others may read hides the server.
  fs.chmodSync(path.join(home, '.loomhall', 'port'), 0o640);
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), 'none');
});

test("another user's wildcard listeners count as listeners on 127.0.0.1", async (t) => {
  const home = makeHome(t);
  await foreignListener(t, 4580, '0.0.0.0');
  await foreignListener(t, 4590, '::');
  assert.deepEqual(JSON.parse((await run(driver, ['choose-ports'], { home })).stdout),
    { kind: 1, port: 4600, broker_port: 4601 });
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), 'none');
});

test("another user's IPv6-only listener on 4580 takes no 127.0.0.1 connection: ours starts there and is ours", async (t) => {
  const home = makeHome(t);
  await foreignListener(t, 4580, '::', { ipv6Only: true });
  start(t, bundledDriver, ['start-server', resources], { home });

  const info = await waitFor('the stand-in on 4580', () => getJson(4580, '/__devserver/info'), 15000);
  assert.equal(info.env.LH_PORT, null);
  await waitFor('the port file', () => fs.existsSync(path.join(home, '.loomhall', 'port')));
  // The lookup and a new port decision agree with the start: the server on 127.0.0.1:4580 is ours.
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), '127.0.0.1:4580');
  assert.deepEqual(JSON.parse((await run(driver, ['choose-ports'], { home })).stdout),
    { kind: 2, port: 0, broker_port: 0 });
  assert.equal(await portOpen(4580, '::1'), true, "the other user's listener is still there");
});

test('candidates whose broker port or P+4 belongs to another user are skipped', async (t) => {
  const home = makeHome(t);
  await foreignListener(t, 4580);
  await foreignListener(t, 4591);
  await foreignListener(t, 4604);
  assert.deepEqual(JSON.parse((await run(driver, ['choose-ports'], { home })).stdout),
    { kind: 1, port: 4610, broker_port: 4611 });
});

test("this user's server on 4580 is found and nothing is started", async (t) => {
  const home = makeHome(t);
  start(t, standIn, ['--no-open'], { home });
  await waitFor('the stand-in on 4580', () => getJson(4580, '/__devserver/info'));
  assert.deepEqual(JSON.parse((await run(driver, ['choose-ports'], { home })).stdout), { kind: 2, port: 0, broker_port: 0 });
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), '127.0.0.1:4580');
  const other = makeHome(t);
  assert.equal((await run(driver, ['host-port'], { home: other })).stdout.trim(), '127.0.0.1:4580',
    'without a port file, the listener alone proves ownership of 4580');
});

test('the state folder is made private even under a permissive umask, so our port file stays trusted', async (t) => {
  const home = makeHome(t);
  start(t, '/bin/sh', ['-c', `umask 002; exec "$0" start-server "$1"`, bundledDriver, resources], { home });
  await waitFor('the stand-in on 4580', () => getJson(4580, '/__devserver/info'), 15000);
  await waitFor('the port file', () => fs.existsSync(path.join(home, '.loomhall', 'port')));
  assert.equal(fs.statSync(path.join(home, '.loomhall')).mode & 0o777, 0o700);
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), '127.0.0.1:4580');
});

test('without a packaged server the development server of the checkout is started once', async (t) => {
  const home = makeHome(t);
  const empty = fs.mkdtempSync(path.join(home, 'resources-'));
  start(t, '/bin/sh', ['-c', 'umask 002; exec "$0" start-server "$1"', driver, empty], { home });
  const info = await waitFor('the stand-in on 4580', () => getJson(4580, '/__devserver/info'), 15000);
  assert.deepEqual(info.argv, ['--no-open']);
  assert.equal(info.env.LH_PACKAGED, null);
  assert.equal(info.env.LH_PORT, null);
  await waitFor('the port file', () => fs.existsSync(path.join(home, '.loomhall', 'port')));
  assert.equal((await run(driver, ['host-port'], { home })).stdout.trim(), '127.0.0.1:4580');
  assert.match(fs.readFileSync(path.join(home, '.loomhall', 'server.log'), 'utf8'), /stand-in/);
});

test("the development road also moves to 4590 when another user holds 4580", async (t) => {
  const home = makeHome(t);
  await foreignListener(t, 4580);
  start(t, driver, ['start-server', fs.mkdtempSync(path.join(home, 'resources-'))], { home });
  const info = await waitFor('the stand-in on 4590', () => getJson(4590, '/__devserver/info'), 15000);
  assert.equal(info.env.LH_PORT, '4590');
  assert.equal(info.env.LH_BROKER_PORT, '4591');
});

test("the navigation guard proves the server's owner afresh: another user who takes the port at once gets no page", async (t) => {
  const home = makeHome(t);
  const ours = start(t, process.execPath, ['-e', "require('net').createServer().listen(4580, '127.0.0.1')"]);
  await waitFor('our listener on 4580', () => portOpen(4580));
  const go = path.join(home, 'go');
  const guard = start(t, driver, ['guard', 'http://127.0.0.1:4580/?app=1', go], { home });
  await waitFor('the first answer', () => guard.out.stdout.includes('\n'));
  assert.equal(guard.out.stdout, 'allowed\n');

  // Within the port lookup's cache time: ours ends, another user's takes 4580.
  process.kill(-ours.child.pid, 'SIGKILL');
  await ours.exited;
  await foreignListener(t, 4580);
  fs.writeFileSync(go, '');
  assert.deepEqual(await guard.exited, { code: 0, signal: null });
  assert.equal(guard.out.stdout, 'allowed\ndenied\n');
});
