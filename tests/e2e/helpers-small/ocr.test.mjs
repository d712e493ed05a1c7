// pelorin-ocr on pictures rendered here with known text.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { helperPath, mustRun, run, tempDir } from './lib.mjs';

const ocr = helperPath('Pelorin (ocr).app', 'pelorin-ocr');

function render(file, lines, extra = []) {
  const args = ['-size', '1000x320', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize', '56', '-fill', 'black'];
  lines.forEach((text, i) => args.push('-annotate', `+40+${110 + i * 130}`, text));
  mustRun('convert', [...args, ...extra, file]);
}

// Puts an EXIF block with the given orientation right after a JPEG's start marker.
function withExifOrientation(jpeg, orientation) {
  const tiff = Buffer.alloc(26);
  tiff.write('MM\0*', 0, 'latin1');
  tiff.writeUInt32BE(8, 4);
  tiff.writeUInt16BE(1, 8);
  tiff.writeUInt16BE(274, 10);
  tiff.writeUInt16BE(3, 12);
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt16BE(orientation, 18);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, 0, 0]);
  header.writeUInt16BE(payload.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), header, payload, jpeg.subarray(2)]);
}

async function read(file) {
  const r = await run(ocr, [file]);
  assert.equal(r.stderr, '', 'nothing on standard error');
  assert.ok(r.stdout.endsWith('\n') && r.stdout.indexOf('\n') === r.stdout.length - 1, `one line: ${r.stdout}`);
  return { status: r.status, result: JSON.parse(r.stdout) };
}

test('two lines of text are read in order', async (t) => {
  const file = join(tempDir(t), 'two.png');
  render(file, ['Hello Pelorin world', 'Second line here']);
  assert.deepEqual(await read(file), { status: 0, result: { text: 'Hello Pelorin world\nSecond line here', lines: 2 } });
});

test('a picture stored turned carries its EXIF orientation and is read upright', async (t) => {
  const dir = tempDir(t);
  for (const [orientation, turn] of [[6, '270'], [8, '90'], [3, '180']]) {
    const stored = join(dir, `turned-${orientation}.jpg`);
    render(stored, ['Turned text reads fine'], ['-rotate', turn, '-quality', '95']);
    const file = join(dir, `exif-${orientation}.jpg`);
    writeFileSync(file, withExifOrientation(readFileSync(stored), orientation));
    assert.deepEqual(await read(file), { status: 0, result: { text: 'Turned text reads fine', lines: 1 } }, `orientation ${orientation}`);
  }
});

test('a blank picture has no text', async (t) => {
  const file = join(tempDir(t), 'blank.png');
  mustRun('convert', ['-size', '640x480', 'xc:white', file]);
  assert.deepEqual(await read(file), { status: 0, result: { text: '', lines: 0 } });
});

test('pictures that cannot be opened, and wrong command lines', async (t) => {
  const dir = tempDir(t);
  const notImage = join(dir, 'notes.png');
  writeFileSync(notImage, 'these are words, not pixels\n');
  const opened = { error: 'That picture couldn\u2019t be opened' };
  const usage = { error: 'usage: pelorin-ocr <image>' };
  const cases = [
    { args: [join(dir, 'missing.png')], status: 1, result: opened },
    { args: [notImage], status: 1, result: opened },
    { args: [dir], status: 1, result: opened },
    { args: [], status: 2, result: usage },
    { args: [notImage, notImage], status: 2, result: usage },
  ];
  for (const c of cases) {
    const r = await run(ocr, c.args);
    assert.equal(r.status, c.status, c.args.join(' '));
    assert.deepEqual(JSON.parse(r.stdout), c.result);
    assert.equal(r.stderr, '');
  }
});
