// The bundle layout the build assembles: Info.plist names an executable in
// Contents/MacOS, and so does each helper bundle in Resources/app/helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { testBundle } from './lib.mjs';

function checkBundle(bundle) {
  const plist = fs.readFileSync(path.join(bundle, 'Contents', 'Info.plist'), 'utf8');
  const executable = plist.match(/<key>CFBundleExecutable<\/key>\s*<string>([^<]+)<\/string>/)?.[1];
  assert.ok(executable, `${bundle}: Info.plist names no CFBundleExecutable`);
  const macos = path.join(bundle, 'Contents', 'MacOS');
  assert.deepEqual(fs.readdirSync(macos), [executable], `${bundle}: MacOS holds exactly the executable`);
  fs.accessSync(path.join(macos, executable), fs.constants.X_OK);
}

function checkWithHelpers(bundle) {
  checkBundle(bundle);
  const helpers = path.join(bundle, 'Contents', 'Resources', 'app', 'helpers');
  const names = fs.readdirSync(helpers);
  for (const name of names) {
    assert.match(name, /\.app$/);
    checkBundle(path.join(helpers, name));
  }
  return names;
}

test('the test bundle carries its executable, its helper and the stand-in server', () => {
  assert.deepEqual(checkWithHelpers(testBundle), ['Trivial.app']);
  const resources = path.join(testBundle, 'Contents', 'Resources');
  fs.accessSync(path.join(resources, 'node', 'node'), fs.constants.X_OK);
  assert.match(fs.readFileSync(path.join(resources, 'app', 'server', 'index.mjs'), 'utf8'), /stand-in/i);
});

test('the application bundle, when built, has the same layout', (t) => {
  const app = path.join(process.env.PELORIN_RELEASE, 'bundle', 'Pelorin.app');
  if (!fs.existsSync(app)) {
    if (process.env.CI) assert.fail('Pelorin.app was not assembled');
    t.skip('Pelorin.app is not built here');
    return;
  }
  checkWithHelpers(app);
  const plist = fs.readFileSync(path.join(app, 'Contents', 'Info.plist'), 'utf8');
  assert.match(plist, /<key>CFBundleIdentifier<\/key>\s*<string>app\.pelorin\.desktop<\/string>/);
});
