// pelorin-ocr on pictures rendered here with known text.
import assert from 'node:assert/strict';
import { closeSync, openSync, readFileSync, ftruncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import { crc32, deflateSync } from 'node:zlib';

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

// A blank 1-bit PNG of any size: its rows of white deflate to almost nothing.
function blankPng(width, height) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bits per pixel, grey
  const rowBytes = 1 + Math.ceil(width / 8);
  const rows = Buffer.alloc(rowBytes * height, 0xff);
  for (let y = 0; y < height; y += 1) rows[y * rowBytes] = 0; // no filter
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

// A blank one-frame GIF of any size: LZW codes for ever longer runs of colour
// 0 until the code table is full, then its longest run over and over.
function blankGif(width, height) {
  const bytes = [];
  let acc = 0;
  let bits = 0;
  let codeWidth = 3;
  const put = (code) => {
    acc |= code << bits;
    bits += codeWidth;
    for (; bits >= 8; bits -= 8, acc >>>= 8) bytes.push(acc & 0xff);
  };
  const [clear, end] = [4, 5];
  put(clear);
  let next = 6;
  let run = 1;
  for (let left = width * height; left > 0;) {
    const n = Math.min(run, left);
    put(n === 1 ? 0 : n + 4); // code 0 is one pixel, code k a run of k - 4
    left -= n;
    if (next < 4096) {
      next += 1;
      if (next === (1 << codeWidth) + 1 && codeWidth < 12) codeWidth += 1;
      run += 1;
    }
  }
  put(end);
  if (bits > 0) bytes.push(acc & 0xff);
  const data = Buffer.from(bytes);
  const blocks = [];
  for (let i = 0; i < data.length; i += 255) {
    const piece = data.subarray(i, i + 255);
    blocks.push(Buffer.from([piece.length]), piece);
  }
  const le16 = (v) => Buffer.from([v & 0xff, v >> 8]);
  return Buffer.concat([Buffer.from('GIF89a', 'latin1'), le16(width), le16(height), Buffer.from([0x81, 0, 0]),
    Buffer.from([255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0]), // colours: white, black and two unused
    Buffer.from([0x2c]), le16(0), le16(0), le16(width), le16(height), Buffer.from([0, 2]),
    ...blocks, Buffer.from([0, 0x3b])]);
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

test('a small GIF decodes and reads as blank', async (t) => {
  const file = join(tempDir(t), 'blank.gif');
  writeFileSync(file, blankGif(640, 480));
  assert.deepEqual(await read(file), { status: 0, result: { text: '', lines: 0 } });
});

test('pictures too large to read, and files that are no pictures, are refused at once with one line', async (t) => {
  const dir = tempDir(t);
  const write = (name, bytes) => { writeFileSync(join(dir, name), bytes); return join(dir, name); };
  const fifo = join(dir, 'fifo.png');
  mustRun('mkfifo', [fifo]);
  const sparse = join(dir, 'sparse.png');
  const fd = openSync(sparse, 'w');
  ftruncateSync(fd, 3 * 1024 ** 3);
  closeSync(fd);
  const files = [
    // A few hundred kilobytes each that would decode into gigabytes.
    write('long-side.png', blankPng(40000, 1000)),
    write('many-pixels.png', blankPng(12000, 12000)),
    write('many-pixels.gif', blankGif(20000, 20000)),
    sparse, // 3 GB of nothing
    fifo, // no writer: would wait for ever
    '/dev/zero', // would never end
  ];
  for (const file of files) {
    // A bounded address space: a reader that takes all it is given fails instead of using the machine's memory.
    const r = await run('sh', ['-c', 'ulimit -v 4000000 && exec "$0" "$@"', ocr, file], { timeoutMs: 20000 });
    assert.deepEqual(r, { status: 1, signal: null, stdout: '{"error":"That picture couldn\u2019t be opened"}\n', stderr: '' }, file);
  }
});
