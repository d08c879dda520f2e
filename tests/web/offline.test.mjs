// The page's offline mode against the program: for the same float WAV, size,
// fit, fps and gain, every frame the page draws in the browser must be the
// bytes `quillmere render --raw-frames` writes, and the canvas must show
// exactly those pixels.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { browserName, inFirefox, launchBrowser } from './browsers.mjs';
import { musicSamples, renderRawFrames, serve, siteDir, wavBytes } from './support.mjs';

const run = promisify(execFile);

let fixtures;
let server;
let browser;

before(async () => {
  fixtures = await mkdtemp(path.join(os.tmpdir(), 'quillmere-web-offline-'));
  await writeFile(path.join(fixtures, 'music.wav'), wavBytes(musicSamples(3), 2));
  await writeFile(path.join(fixtures, 'flashing.wav'), wavBytes(musicSamples(6), 2));
  await writeFile(path.join(fixtures, 'mono.wav'), wavBytes(musicSamples(2, { mono: true }), 1));
  // A loud passage, then a quiet one the passage gain lifts.
  const passages = musicSamples(6);
  passages.subarray(passages.length / 2).forEach((v, i, quiet) => (quiet[i] = v * 0.03));
  await writeFile(path.join(fixtures, 'passages.wav'), wavBytes(passages, 2));
  // Loud music that reaches full scale and stays there for a while, where
  // the browser's own decoder scales 16-bit samples other than FFmpeg: in
  // each integer WAV the page reads itself, and in FLAC from two of them.
  const loud = musicSamples(4).map((v) => v * 1.6);
  for (const bits of [16, 24, 32]) {
    await writeFile(path.join(fixtures, `loud${bits}.wav`), wavBytes(loud, 2, { float: false, bits }));
  }
  for (const bits of [16, 24]) {
    await run('ffmpeg', [
      '-v',
      'error',
      '-i',
      path.join(fixtures, `loud${bits}.wav`),
      path.join(fixtures, `loud${bits}.flac`),
    ]);
  }
  // A header that claims far more data than the file holds (as a capture
  // cut short leaves it): read as far as the file goes, by both.
  const cut = wavBytes(loud.subarray(0, 2 * 44100 * 2), 2, { float: false, bits: 16 });
  cut.writeUInt32LE(0xfffffff0, 40);
  await writeFile(path.join(fixtures, 'cut.wav'), cut);
  server = await serve({ '/': siteDir, '/fixtures/': fixtures });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await rm(fixtures, { recursive: true, force: true });
});

// The program's frames, each as its SHA-256, and the last frame's bytes.
async function nativeFrames({ file, width, height, fit, fps, gain, limit, start, duration }) {
  const out = path.join(fixtures, `${file}-${width}x${height}-${fit}-${fps}-${gain}-${limit}-${start}-${duration}.raw`);
  const more = [];
  if (start) more.push('--start', start);
  if (duration) more.push('--duration', duration);
  const { frames, stderr } = await renderRawFrames(path.join(fixtures, file), out, {
    width,
    height,
    fit,
    fps,
    gain,
    limitFlashes: limit,
    more,
  });
  if (limit) assert.match(stderr, /--limit-flashes changed [1-9]\d* of/, 'the limiter has frames to change');
  const hashes = frames.map((frame) => createHash('sha256').update(frame).digest('hex'));
  return { hashes, last: frames.at(-1) };
}

// FFmpeg's own samples of a file, as the program decodes it: the SHA-256
// of them interleaved, 32-bit float.
async function ffmpegSamples(file) {
  const { stdout } = await run('ffmpeg', ['-v', 'error', '-i', path.join(fixtures, file), '-f', 'f32le', '-'], {
    encoding: 'buffer',
    maxBuffer: 1 << 26,
  });
  return createHash('sha256').update(stdout).digest('hex');
}

async function pageFrames(page, { file, width, height, fit, fps, gain, draw, exact, limit, start, duration }) {
  const query = new URLSearchParams({
    offline: '',
    src: `/fixtures/${file}`,
    size: `${width}x${height}`,
    fit,
    fps: String(fps),
  });
  if (limit) query.set('limit-flashes', '');
  if (exact) query.set('samples', '');
  // The page's default is the program's: the gain follows the passages.
  if (gain !== 'passages') query.set('gain', String(gain));
  if (draw) query.set('draw', draw);
  if (start) query.set('start', start);
  if (duration) query.set('duration', duration);
  await page.goto(`${server.url}/?${query}`);
  await page.waitForFunction(() => globalThis.quillmereOffline?.done, null, { timeout: 60000 });
  const report = await page.evaluate(() => globalThis.quillmereOffline);
  assert.equal(report.error, null);
  return report;
}

const cases = [
  { name: 'stereo, stretched', file: 'music.wav', width: 160, height: 120, fit: 'stretch', fps: 30, gain: 6 },
  // An odd size padded: the centred square's offset and pitch.
  { name: 'stereo, padded, odd size', file: 'music.wav', width: 97, height: 61, fit: 'pad', fps: 24, gain: 20 },
  // Covered: the middle rows of the square for a wide frame, the middle
  // columns for a tall one (an odd difference: the split's rounding).
  { name: 'covered, wide', file: 'music.wav', width: 160, height: 90, fit: 'cover', fps: 30, gain: 6 },
  { name: 'covered, tall, odd size', file: 'music.wav', width: 61, height: 96, fit: 'cover', fps: 30, gain: 6 },
  // The gains the page measures over the track, as the program does: one
  // following its passages (the default of both), one for the whole track.
  {
    name: "the passages' gains",
    file: 'passages.wav',
    width: 64,
    height: 48,
    fit: 'stretch',
    fps: 30,
    gain: 'passages',
  },
  { name: "the track's one gain", file: 'passages.wav', width: 64, height: 48, fit: 'stretch', fps: 30, gain: 'track' },
  // Few calls a second, their windows far apart, and many, their windows
  // overlapping, with the gains measured at the same calls.
  { name: '7 calls a second', file: 'music.wav', width: 64, height: 48, fit: 'stretch', fps: 7, gain: 'passages' },
  { name: '240 calls a second', file: 'music.wav', width: 32, height: 24, fit: 'stretch', fps: 240, gain: 'track' },
  // Mono must reach both channels, as the program duplicates it.
  { name: 'mono', file: 'mono.wav', width: 128, height: 128, fit: 'stretch', fps: 60, gain: 3 },
  // The flash limiter on flashing frames, as render --limit-flashes runs it.
  {
    name: 'the flash limiter',
    file: 'flashing.wav',
    width: 64,
    height: 48,
    fit: 'stretch',
    fps: 30,
    gain: 6,
    limit: true,
  },
  // A clip, its start run up to unseen as render --start runs it, the
  // passages' gains counted from the song's start; and one to the end.
  {
    name: 'a clip from 2.5 s for 0:01.2',
    file: 'passages.wav',
    width: 64,
    height: 48,
    fit: 'stretch',
    fps: 30,
    gain: 'passages',
    start: '2.5',
    duration: '0:01.2',
  },
  {
    name: 'a clip from 0:04 to the end',
    file: 'passages.wav',
    width: 64,
    height: 48,
    fit: 'pad',
    fps: 24,
    gain: 6,
    start: '0:04',
  },
  // Integer samples at full scale, read by the page as the program reads
  // them.
  ...['loud16.wav', 'loud24.wav', 'loud32.wav', 'loud16.flac', 'loud24.flac', 'cut.wav'].map((file) => ({
    name: `${file}, at full scale`,
    file,
    width: 160,
    height: 120,
    fit: 'stretch',
    fps: 30,
    gain: 4,
    exact: true,
  })),
];

describe(`offline frames in ${browserName} equal render --raw-frames`, () => {
  for (const c of cases) {
    test(c.name, async () => {
      const page = await browser.newPage();
      try {
        const [expected, report] = await Promise.all([nativeFrames(c), pageFrames(page, c)]);
        const actual = report.hashes;
        if (c.exact) {
          // The samples first: a sample a step off need not change a frame
          // within seconds, but on real music it does soon after.
          assert.equal(report.exact, true, "read by the page, not the browser's decoder");
          assert.equal(report.samples, await ffmpegSamples(c.file), "the samples are FFmpeg's");
        }
        assert.ok(expected.hashes.length > 10);
        assert.equal(actual.length, expected.hashes.length, 'frame count');
        const first = actual.findIndex((hash, i) => hash !== expected.hashes[i]);
        assert.equal(first, -1, `frame ${first} differs from the program's`);
      } finally {
        await page.close();
      }
    });
  }

  // Both ways onto the screen: WebGL 2 (the shader swaps B and R; Chromium
  // here has no GPU, so the page is made to take the software one) and the
  // 2D canvas (wasm converts to ImageData's bytes).
  for (const [draw, screen] of [
    ['webgl', 'webgl2'],
    ['2d', '2d'],
  ]) {
    // Headless Firefox finds no GL driver here, so it draws on the 2D canvas.
    const skip = inFirefox && screen === 'webgl2' && 'headless Firefox has no WebGL here';
    test(`the ${screen} canvas shows the last frame: R, G, B from bgr0, opaque`, { skip }, async () => {
      const c = cases[0];
      const page = await browser.newPage();
      try {
        const [{ last }] = await Promise.all([nativeFrames(c), pageFrames(page, { ...c, draw })]);
        assert.equal(await page.evaluate(() => globalThis.quillmere.screen), screen);
        const shown = Buffer.from(await page.evaluate(() => globalThis.quillmere.read()));
        const expected = Buffer.alloc(last.length);
        for (let i = 0; i < last.length; i += 4) {
          expected[i] = last[i + 2];
          expected[i + 1] = last[i + 1];
          expected[i + 2] = last[i];
          expected[i + 3] = 255;
        }
        assert.ok(
          expected.some((v, i) => i % 4 !== 3 && v !== 0),
          'the fixture draws something',
        );
        const first = shown.findIndex((v, i) => v !== expected[i]);
        assert.equal(first, -1, `pixel ${Math.floor(first / 4)} differs from the module's`);
      } finally {
        await page.close();
      }
    });
  }
});

// The sizes the program's --size refuses, refused on the page too, with its
// limits, rather than drawing no frames and saying nothing.
describe('offline sizes', () => {
  for (const [size, message] of [
    ['99999x99999', 'size: 99999x99999: each side must be 2 .. 8192 pixels'],
    ['-5x10', 'size: -5x10: each side must be 2 .. 8192 pixels'],
    ['8193x1', 'size: 8193x1: each side must be 2 .. 8192 pixels'],
    ['640', "size: '640' is not WIDTHxHEIGHT, such as 1280x720"],
  ]) {
    test(`?size=${size} is refused`, async () => {
      const page = await browser.newPage();
      try {
        await page.goto(`${server.url}/?offline&src=/fixtures/music.wav&size=${size}`);
        await page.waitForFunction(() => globalThis.quillmereOffline?.done, null, { timeout: 60000 });
        const report = await page.evaluate(() => globalThis.quillmereOffline);
        assert.deepEqual([report.error, report.frames], [message, 0]);
        assert.equal(await page.textContent('#message'), message, 'the page says so');
      } finally {
        await page.close();
      }
    });
  }
});
