// The embedded pages in a standards DOM: the placement page's texts for each
// answer of the shell, its buttons while a move runs, and the elements the
// shell writes into on the start page. The shell's bridge is a stand-in that
// records calls and answers as told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';

const ui = new URL('../ui/', import.meta.url);
const page = (name) => readFileSync(new URL(name, ui), 'utf8');

// Opens move.html with a bridge whose answers come from `answers[command]`:
// a function of the arguments returning a value or a promise.
async function openPlacement(answers) {
  const calls = [];
  const dom = new JSDOM(page('move.html'), {
    runScripts: 'dangerously',
    beforeParse(window) {
      window.__PELORIN_IPC__ = {
        invoke(command, args) {
          // Arguments cross the bridge as JSON, as they do in the shell.
          calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
          const answer = answers[command];
          if (!answer) return Promise.reject(`Command ${command} not found`);
          return Promise.resolve().then(() => answer(args));
        },
      };
    },
  });
  await settle();
  const doc = dom.window.document;
  const text = (id) => doc.getElementById(id).textContent;
  return { dom, doc, calls, text };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const FIRST = {
  title: 'Move Pelorin to Applications',
  why: 'Pelorin is running from the disk image. Move it to Applications so it can keep itself up to date and start again after a restart.',
  where: 'It goes to /Applications, then Pelorin opens from there.',
  label: 'Move to Applications',
};

test('the placement answer decides the texts', async (t) => {
  const cases = [
    {
      name: 'no answer outside a bundle keeps the first texts',
      info: { kind: null },
      expect: FIRST,
    },
    {
      name: 'a failing query keeps the first texts',
      info: () => Promise.reject('no'),
      expect: FIRST,
    },
    {
      name: 'the system Applications folder',
      info: { kind: 'dmg', target: '/Applications', exists: false, running: false, ejects: false },
      expect: { ...FIRST, where: 'It goes to Applications, then Pelorin opens from there.' },
    },
    {
      name: 'an older copy in the home Applications folder, from a disk image',
      info: { kind: 'dmg', target: '/Users/ann/Applications', exists: true, running: false, ejects: true },
      expect: {
        ...FIRST,
        where: 'It goes to ~/Applications, replacing the older copy there (moved to the Trash), then Pelorin opens from there and the disk image is ejected.',
      },
    },
    {
      name: 'a copy already running',
      info: { kind: 'dmg', target: '/Applications', exists: true, running: true, ejects: true },
      expect: {
        title: 'Pelorin is already in Applications',
        why: 'A copy in Applications is already running. Open that one: it keeps itself up to date, so this download isn’t needed.',
        where: 'Opens Applications/Pelorin.app and ejects this disk image.',
        label: 'Open Pelorin from Applications',
      },
    },
    {
      name: 'an external drive, some other folder',
      info: { kind: 'drive', target: '/opt/apps', exists: false, running: false, ejects: false },
      expect: {
        ...FIRST,
        why: 'Pelorin is running from an external drive. Move it to Applications so it can keep itself up to date and start again after a restart.',
        where: 'It goes to /opt/apps, then Pelorin opens from there.',
      },
    },
    {
      name: 'a known kind without a target changes only the explanation',
      info: { kind: 'downloads' },
      expect: {
        ...FIRST,
        why: 'Pelorin is running from your Downloads folder. Move it to Applications so it can keep itself up to date and start again after a restart.',
      },
    },
    {
      name: 'an unknown kind keeps the explanation',
      info: { kind: '<img src=x onerror=alert(1)>', target: '/Applications' },
      expect: { ...FIRST, where: 'It goes to Applications, then Pelorin opens from there.' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { text, doc } = await openPlacement({
        placement_info: typeof c.info === 'function' ? c.info : () => c.info,
      });
      assert.equal(text('title'), c.expect.title);
      assert.equal(text('why'), c.expect.why);
      assert.equal(text('where'), c.expect.where);
      assert.equal(text('go-label'), c.expect.label);
      assert.equal(text('err'), '');
      assert.ok(doc.querySelector('#where b'), 'the destination is in bold');
    });
  }
});

test('texts from the shell are shown literally', async () => {
  const target = '/Volumes/<b onclick=x>odd</b>';
  const { doc, text } = await openPlacement({
    placement_info: () => ({ kind: 'drive', target, exists: false, running: false, ejects: false }),
    move_to_applications: () => Promise.reject('Couldn’t copy <i>Pelorin</i>'),
  });
  assert.equal(doc.querySelector('#where b').textContent, target);
  assert.equal(doc.querySelectorAll('#where b').length, 1);
  doc.getElementById('go').click();
  await settle();
  assert.equal(text('err'), 'Couldn’t copy <i>Pelorin</i>');
  assert.equal(doc.querySelector('#err i'), null);
});

test('the primary button moves once at a time and recovers from a failure; staying is off while it moves and after', async () => {
  let finishMove;
  const { doc, calls, text } = await openPlacement({
    placement_info: () => ({ kind: 'dmg', target: '/Applications', exists: true, running: true, ejects: false }),
    move_to_applications: () => new Promise((resolve, reject) => { finishMove = { resolve, reject }; }),
    placement_continue: () => Promise.reject(new Error('Couldn’t continue.')),
  });
  const go = doc.getElementById('go');
  go.click();
  await settle();
  assert.equal(go.disabled, true);
  assert.equal(go.getAttribute('aria-busy'), 'true');
  assert.equal(text('go-label'), 'Opening…');
  go.click();
  go.dispatchEvent(new doc.defaultView.MouseEvent('click'));  // a synthetic click while disabled
  await settle();
  const moves = calls.filter((c) => c.command === 'move_to_applications');
  assert.deepEqual(moves.map((c) => c.args), [{ openExisting: true }]);

  const stay = doc.getElementById('stay');
  const continues = () => calls.filter((c) => c.command === 'placement_continue');
  assert.equal(stay.disabled, true, 'this copy may be on its way out');
  stay.click();
  stay.dispatchEvent(new doc.defaultView.MouseEvent('click'));
  await settle();
  assert.deepEqual(continues(), []);

  finishMove.reject('The copy in Applications could not be opened.');
  await settle();
  assert.equal(go.disabled, false);
  assert.equal(go.hasAttribute('aria-busy'), false);
  assert.equal(text('go-label'), 'Open Pelorin from Applications');
  assert.equal(text('err'), 'The copy in Applications could not be opened.');
  assert.equal(stay.disabled, false, 'after a failed move the app may open where it is');
  stay.click();
  await settle();
  assert.equal(text('err'), 'Couldn’t continue.');
  assert.deepEqual(continues().map((c) => c.args), [{}]);

  go.click();
  await settle();
  assert.equal(text('err'), '', 'a new attempt clears the error');
  finishMove.resolve(null);
  await settle();
  assert.equal(text('go-label'), 'Opening Pelorin…');
  assert.equal(go.disabled, true);
  assert.equal(stay.disabled, true, 'the moved copy takes over');
  stay.click();
  await settle();
  assert.equal(continues().length, 1);
});

test('a move without a running copy sends openExisting false', async () => {
  const { doc, calls, text } = await openPlacement({
    placement_info: () => ({ kind: 'dmg', target: '/Applications', exists: false, running: false, ejects: true }),
    move_to_applications: () => null,
  });
  doc.getElementById('go').click();
  assert.equal(text('go-label'), 'Moving…');
  await settle();
  assert.deepEqual(calls.find((c) => c.command === 'move_to_applications').args, { openExisting: false });
});

test('the start page has the elements the shell writes into, and no script', () => {
  const dom = new JSDOM(page('index.html'));
  const doc = dom.window.document;
  assert.equal(doc.title, 'Pelorin');
  assert.equal(doc.getElementById('msg').textContent, 'Starting Pelorin…');
  assert.equal(doc.getElementById('err').textContent, '');
  assert.equal(doc.querySelector('img').getAttribute('src'), 'icon.svg');
  assert.ok(doc.querySelector('[data-pelorin-drag-region]'));
  assert.equal(doc.querySelectorAll('script').length, 0);
});
