// Input and accessibility operations against the GTK fixture: a click and
// typed text landing in its entry, a walk of its tree, a card-number field
// reported as digit groups, refusals for a protected application, a run
// ended by SIGTERM while it types; a walk of an application that lies on the
// accessibility bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { sessionBusWithLauncher, startHostileApp } from '../lib/hostile_app.mjs';
import { keyMap, mapChanges, xState } from '../lib/x_input_state.mjs';
import { exited, fixtureBundle as bundle, makeHome, request, runHelper, startFixture, startHelper, waitFor } from './lib.mjs';

const run = promisify(execFile);

async function setUp(t, args = []) {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  const fixture = await startFixture(t, args);
  const win = await waitFor('the fixture in the window list', async () => {
    const list = await request(where, { op: 'windows' }, 'windows');
    return list.windows.find((w) => w.pid === fixture.child.pid);
  });
  const tree = await waitFor('the fixture\'s accessibility tree', async () => {
    const r = await request(where, { op: 'ax', bundle, max: 5000 }, 'ax');
    return r.ok && r.nodes.some((n) => n.role === 'AXTextField') ? r : null;
  });
  return { where, fixture, win, tree };
}

function lastText(lines, entry) {
  const changes = lines.filter((l) => l.entry === entry);
  return changes.length ? changes[changes.length - 1].text : '';
}

function centre(node) {
  return { x: node.x + node.w / 2, y: node.y + node.h / 2 };
}

test('an accessibility walk of the fixture, a click and typed text landing in its entry', async (t) => {
  const { where, fixture, tree } = await setUp(t);
  assert.equal(tree.windows, 1);
  assert.equal(tree.nodes[0].role, 'AXWindow');
  assert.equal(tree.nodes[0].title, 'Remote fixture');
  const fields = tree.nodes.filter((n) => n.role === 'AXTextField');
  assert.equal(fields.length, 3, JSON.stringify(fields));
  const secret = fields.find((n) => n.secure);
  assert.ok(secret && !('value' in secret), 'the password field is listed without its value');
  assert.ok(tree.nodes.some((n) => n.role === 'AXStaticText' && n.value === 'Card number'));

  const plain = fields[0];
  const click = await request(where, { op: 'click', ...centre(plain), app: bundle });
  assert.equal(click.ok, true, JSON.stringify(click));
  assert.equal(click.before.pid ?? click.at.pid, fixture.child.pid);

  const text = 'abc é ü 😀 z';
  const typed = await request(where, { op: 'type', text, app: bundle });
  assert.equal(typed.ok, true, JSON.stringify(typed));
  await waitFor('the typed text', () => lastText(fixture.lines, 'plain') === text, 5000);
  assert.equal(typed.valueChanged, true);
  assert.deepEqual(typed.field, { before: [], after: [] });

  const key = await request(where, { op: 'key', key: 'delete', app: bundle });
  assert.equal(key.ok, true, JSON.stringify(key));
  await waitFor('the deleted character', () => lastText(fixture.lines, 'plain') === text.slice(0, -1), 5000);

  const hit = await request(where, { op: 'hit', ...centre(plain) });
  assert.equal(hit.ok, true);
  assert.equal(hit.pid, fixture.child.pid);
});

test('a labelled card-number field is reported as digit groups, and a peek types nothing', async (t) => {
  const { where, fixture, tree } = await setUp(t);
  const fields = tree.nodes.filter((n) => n.role === 'AXTextField' && !n.secure);
  const card = fields[1];
  assert.equal((await request(where, { op: 'click', ...centre(card), app: bundle })).ok, true);

  const peek = await request(where, { op: 'type-peek', text: '4111 1111 1111 1111', app: bundle });
  assert.equal(peek.peeked, true);
  assert.equal(peek.cardField, true);
  assert.equal(peek.cardKind, 'number');
  assert.deepEqual(peek.field.after, ['4111 1111 1111 1111', '4111111111111111']);
  assert.equal(lastText(fixture.lines, 'card'), '');

  const typed = await request(where, { op: 'type', text: '4111 1111 1111 1111', app: bundle });
  assert.equal(typed.ok, true, JSON.stringify(typed));
  assert.equal(typed.cardKind, 'number');
  assert.deepEqual(typed.field, { before: [], after: ['4111 1111 1111 1111', '4111111111111111'] });
  await waitFor('the card number', () => lastText(fixture.lines, 'card') === '4111 1111 1111 1111', 5000);
});

test('input to a protected application in front is refused and nothing is typed', async (t) => {
  const { where, fixture, tree } = await setUp(t);
  const plain = tree.nodes.find((n) => n.role === 'AXTextField');
  assert.equal((await request(where, { op: 'click', ...centre(plain), app: bundle })).ok, true);
  const refused = await request(where, { op: 'type', text: 'nope', protect: ['org.example.'] });
  assert.equal(refused.ok, false);
  assert.equal(refused.refused, 'protected-target');
  assert.equal(refused.target, bundle);
  const clickRefused = await request(where, { op: 'click', ...centre(plain), protect: ['org.example.'] });
  assert.equal(clickRefused.refused, 'protected-target');
  const moved = await request(where, { op: 'type', text: 'nope', frontPid: fixture.child.pid + 100000 });
  assert.equal(moved.refused, 'moved');
  assert.equal(lastText(fixture.lines, 'plain'), '');
});

test('batched accessibility reads give the same tree as per-call reads', async (t) => {
  const { fixture, tree } = await setUp(t, ['--nodes', '150']);
  assert.ok(tree.nodes.length > 150);
  const compare = path.join(process.env.PELORIN_RELEASE, 'helpers', 'remote', 'pelorin-batched-reads-compare');
  const { stdout } = await run(compare, [String(fixture.child.pid)]);
  assert.ok(JSON.parse(stdout).elements > 150, stdout);
});

test('SIGTERM while typing ends the run like its watchdog and undoes the key bindings of typed characters', async (t) => {
  const { where, tree } = await setUp(t);
  const plain = tree.nodes.find((n) => n.role === 'AXTextField');
  assert.equal((await request(where, { op: 'click', ...centre(plain), app: bundle })).ok, true);
  const before = await keyMap();
  // Characters the keyboard lacks, typed through bound spare keys in runs of 16 with a pause after each.
  const text = Array.from({ length: 3000 }, (_, i) => String.fromCodePoint(0x4e00 + (i % 300))).join('');
  const req = path.join(where.recorder, 'type.json');
  const out = path.join(where.recorder, 'type.out.json');
  fs.writeFileSync(req, JSON.stringify({ op: 'type', text, app: bundle }));
  const child = startHelper(['run', '--in', req, '--out', out], where.home);
  const status = exited(child);
  t.after(() => child.kill('SIGKILL'));
  await waitFor('typing under way', async () => mapChanges(before, await keyMap()).length > 0, 20000);
  child.kill('SIGTERM');
  assert.equal(await status, 3);
  assert.ok(!fs.existsSync(out), 'no result is written');
  assert.deepEqual(mapChanges(before, await keyMap()), []);
  const state = await xState();
  assert.deepEqual([state.keys, state.buttons], [[], 0]);
});

test('a walk of an application that lies stays within its limit and runs no program it names', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  const marker = path.join(where.home, 'marker');
  await startHostileApp(t, ['--address', `unixexec:path=/usr/bin/touch,argv1=${marker}`, '--children', '2147483647'],
    { GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.hostile.desktop' });
  const tree = await waitFor('the hostile application in the window list', async () => {
    const r = await request(where, { op: 'ax', bundle: 'org.example.hostile', max: 100 }, 'ax');
    return r.ok ? r : null;
  });
  assert.equal(tree.windows, 1);
  assert.equal(tree.nodes.length, 100);
  assert.equal(tree.cut, true);
  assert.equal(tree.nodes[99].title, 'Mallory Hostile is speaking');
  assert.equal(fs.existsSync(marker), false, 'the program named in the address did not run');
});

// A connect to a socket whose listen queue is full waits without end: the
// dial gives up within the call time-out, long before the run's watchdog.
test('a walk of an application whose own bus address never takes the connection reads it over the bus',
  { timeout: 60000 }, async (t) => {
    const where = makeHome(t);
    assert.equal(await runHelper(['--prompt'], where.home), 0);
    const stuck = path.join(where.home, 'stuck');
    await startHostileApp(t, ['--stuck', stuck, '--address', `unix:path=${stuck}`],
      { GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.hostile.desktop' });
    const tree = await waitFor('the hostile application in the window list', async () => {
      const r = await request(where, { op: 'ax', bundle: 'org.example.hostile' }, 'ax');
      return r.ok && r.windows ? r : null;
    });
    assert.deepEqual(tree.nodes.map((n) => n.title), ['Hostile meeting', 'Mallory Hostile is speaking']);
  });

test('a walk of a tree without end, every element claiming 2,147,483,647 children, stays within its limit', async (t) => {
  const where = makeHome(t);
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  await startHostileApp(t, ['--children', '2147483647', '--endless'],
    { GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.hostile.desktop' });
  const tree = await waitFor('the hostile application in the window list', async () => {
    const r = await request(where, { op: 'ax', bundle: 'org.example.hostile', max: 1000 }, 'ax');
    return r.ok && r.windows ? r : null;
  }, 60000);
  assert.equal(tree.nodes.length, 1000);
  assert.equal(tree.cut, true);
  assert.ok(tree.nodes.slice(1).every((n) => n.title === 'Mallory Hostile is speaking'));
});

test('an accessibility bus address that would run a program is not dialled', async (t) => {
  const where = makeHome(t);
  const marker = path.join(where.home, 'marker');
  const { address: bus } = await sessionBusWithLauncher(t, `unixexec:path=/usr/bin/touch,argv1=${marker}`,
    { GIO_LAUNCHED_DESKTOP_FILE: '/usr/share/applications/org.example.hostile.desktop' });
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.DBUS_SESSION_BUS_ADDRESS = bus;
  t.after(() => { process.env.DBUS_SESSION_BUS_ADDRESS = saved; });
  assert.equal(await runHelper(['--prompt'], where.home), 0);
  // The launcher's process is the application asked for: found by its window, its tree not reachable.
  const tree = await waitFor('the hostile application in the window list', async () => {
    const r = await request(where, { op: 'ax', bundle: 'org.example.hostile' }, 'ax');
    return r.ok ? r : null;
  });
  assert.deepEqual([tree.windows, tree.nodes], [0, []]);
  assert.equal(fs.existsSync(marker), false, 'the program named in the address did not run');
});
