// The page's "Make a video" in the browser: an exported MP4 and WebM hold a
// video and a sound stream, the program's frame count and length for the
// same file and fps, and pictures close to `quillmere render --raw-frames`;
// a cancelled export and a missing codec leave no file and say why.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { browserName, inFirefox, launchBrowser } from './browsers.mjs';
import {
  musicSamples,
  nativeBuildDir,
  renderRawFrames,
  repoDir,
  serve,
  siteDir,
  splitFrames,
  wavBytes,
} from './support.mjs';

const run = promisify(execFile);

let fixtures;
let server;
let anyOrigin;
let browser;

before(async () => {
  fixtures = await mkdtemp(path.join(os.tmpdir(), 'quillmere-web-export-'));
  await writeFile(path.join(fixtures, 'song.wav'), wavBytes(musicSamples(4), 2));
  await writeFile(path.join(fixtures, 'long.wav'), wavBytes(musicSamples(60), 2));
  await writeFile(path.join(fixtures, 'short.wav'), wavBytes(musicSamples(0.2), 2));
  // A song with a title, an artist and a red cover in its tags.
  await run('ffmpeg', [
    '-v',
    'error',
    '-f',
    'lavfi',
    '-i',
    'color=c=red:s=40x40',
    '-frames:v',
    '1',
    path.join(fixtures, 'red.png'),
  ]);
  await run('ffmpeg', [
    '-v',
    'error',
    '-i',
    path.join(fixtures, 'song.wav'),
    '-i',
    path.join(fixtures, 'red.png'),
    '-map',
    '0',
    '-map',
    '1',
    '-c:v',
    'png',
    '-disposition:v',
    'attached_pic',
    '-metadata',
    'title=Песня',
    '-metadata',
    'artist=Someone',
    path.join(fixtures, 'tagged.flac'),
  ]);
  server = await serve({ '/': siteDir, '/fixtures/': fixtures });
  // For the page opened from disk, whose fetches come from no origin.
  anyOrigin = await serve({ '/fixtures/': fixtures }, { anyOrigin: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await anyOrigin?.close();
  await rm(fixtures, { recursive: true, force: true });
});

// Opens the page with `query` and waits for the export to end; returns the
// page's report and the saved file's path, if any.
async function exportFrom(query, { init, initArg, page: at = `${server.url}/` } = {}) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  if (init) await page.addInitScript(init, initArg);
  const download = page.waitForEvent('download', { timeout: 120_000 }).catch(() => null);
  await page.goto(`${at}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => ['done', 'failed', 'cancelled'].includes(globalThis.quillmereExport?.state), null, {
    timeout: 120_000,
    polling: 200,
  });
  const report = await page.evaluate(() => ({ ...globalThis.quillmereExport, message: globalThis.quillmere.error }));
  let file = null;
  if (report.state === 'done') {
    const saved = await download;
    file = path.join(fixtures, saved.suggestedFilename());
    await saved.saveAs(file);
  }
  await context.close();
  return { report, file };
}

async function probe(file) {
  const { stdout } = await run('ffprobe', [
    '-v',
    'error',
    '-count_frames',
    '-show_entries',
    'stream=codec_type,codec_name,nb_read_frames,width,height,pix_fmt,color_range:format=duration',
    '-of',
    'json',
    file,
  ]);
  return JSON.parse(stdout);
}

// The frames decoded from an export, as bgr0 bytes (as render's are).
async function framesOf(file, { width, height }) {
  const { stdout } = await run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'bgr0', '-'], {
    encoding: 'buffer',
    maxBuffer: 1 << 30,
  });
  return splitFrames(stdout, width * height * 4);
}

// Peak signal to noise over R, G and B, in dB (of the first `length`
// bytes).
function psnr(a, b, length = a.length) {
  let sum = 0;
  let count = 0;
  for (let i = 0; i < length; ++i) {
    if (i % 4 === 3) continue;
    const d = a[i] - b[i];
    sum += d * d;
    ++count;
  }
  return sum === 0 ? Infinity : 10 * Math.log10((255 * 255 * count) / sum);
}

describe(`making a video in the page in ${browserName}`, () => {
  const width = 320;
  const height = 240;
  const fps = 30;
  const gain = 4;
  for (const container of ['mp4', 'webm']) {
    test(`${container}: video and sound, the program's frames and length`, async () => {
      const { report, file } = await exportFrom({
        src: '/fixtures/song.wav',
        export: container,
        size: `${width}x${height}`,
        fps: String(fps),
        gain: String(gain),
      });
      assert.equal(report.state, 'done', report.error ?? report.message);
      assert.equal(path.basename(file), `song.${container}`);
      assert.match(report.flashes.report, /^(passes|fails) the flash guideline/);

      const info = await probe(file);
      const video = info.streams.find((s) => s.codec_type === 'video');
      const audio = info.streams.find((s) => s.codec_type === 'audio');
      assert.equal(video.codec_name, container === 'mp4' ? 'h264' : 'vp9');
      assert.ok(audio, 'a sound stream');
      // MP4 carries AAC where the browser encodes it (not Chromium on Linux,
      // nor Firefox anywhere).
      const sounds = container === 'mp4' && !inFirefox ? ['aac', 'opus'] : ['opus'];
      assert.ok(sounds.includes(audio.codec_name), audio.codec_name);
      assert.deepEqual([video.width, video.height], [width, height]);
      // The program's levels, flagged so: TV range, not a JPEG's full range.
      assert.deepEqual([video.pix_fmt, video.color_range], ['yuv420p', 'tv']);

      const { frames: expected } = await renderRawFrames(
        path.join(fixtures, 'song.wav'),
        path.join(fixtures, `render-${width}x${height}-${fps}.raw`),
        { width, height, fps, gain },
      );
      assert.equal(Number(video.nb_read_frames), expected.length);
      assert.equal(report.frames, expected.length);
      assert.ok(Math.abs(Number(info.format.duration) - 4) < 0.1, `duration ${info.format.duration}`);

      const decoded = await framesOf(file, { width, height });
      assert.equal(decoded.length, expected.length);
      const values = decoded.map((frame, i) => psnr(frame, expected[i]));
      const mean = values.reduce((a, b) => a + b, 0) / values.length;
      const worst = Math.min(...values);
      // Measured on this song: a mean of 34.7 dB for H.264 and 33.8 dB for
      // VP9, the worst frames 23.4 and 21.8 dB, where the program's own
      // videos of it give 33.4 and 32.0 dB, 26.4 and 25.2 at worst.
      assert.ok(mean > 30, `the mean PSNR is ${mean.toFixed(1)} dB`);
      assert.ok(worst > 18, `the worst frame's PSNR is ${worst.toFixed(1)} dB`);
    });
  }

  // render's --quality in the page: archive comes closer to the drawn
  // frames than publish at a larger size, and draft (the encoders' faster
  // mode) no closer than publish.
  for (const container of ['mp4', 'webm']) {
    const levelsOff =
      !inFirefox &&
      container === 'mp4' &&
      "Chromium's H.264 encoder levels off at publish's quality: archive is publish";
    test(`${container}: the quality chosen, draft, publish or archive`, { skip: levelsOff }, async () => {
      const { frames: expected } = await renderRawFrames(
        path.join(fixtures, 'song.wav'),
        path.join(fixtures, `render-${width}x${height}-${fps}.raw`),
        { width, height, fps, gain },
      );
      const made = {};
      for (const quality of ['draft', 'publish', 'archive']) {
        const { report, file } = await exportFrom({
          src: '/fixtures/song.wav',
          export: container,
          size: `${width}x${height}`,
          gain: String(gain),
          quality,
        });
        assert.equal(report.state, 'done', report.error ?? report.message);
        const decoded = await framesOf(file, { width, height });
        const values = decoded.map((frame, i) => psnr(frame, expected[i]));
        made[quality] = { psnr: values.reduce((a, b) => a + b, 0) / values.length, bytes: report.bytes };
      }
      const said = JSON.stringify(made);
      assert.ok(made.archive.psnr > made.publish.psnr + 1, said);
      assert.ok(made.archive.bytes > made.publish.bytes, said);
      assert.ok(made.draft.psnr < made.publish.psnr + 0.5, said);
    });
  }

  // The switches as the live page has them (its settings file, kept in
  // local storage) are the video's, the dialog's and ?export='s alike, as
  // render --settings takes the same file.
  test("the page's switches, in the dialog's video and ?export='s", async () => {
    // Large enough for the switches to matter: at 64x48 they change nothing.
    const size = { width, height };
    const context = await browser.newContext();
    const page = await context.newPage();
    let stored;
    let fromDialog;
    try {
      await page.addInitScript(pickerInOpfs);
      await page.goto(`${server.url}/?src=/fixtures/song.wav&gain=${gain}`);
      await page.waitForFunction(() => globalThis.quillmere?.state === 'playing');
      await page.keyboard.press('1');
      await page.keyboard.press('3');
      stored = await page.evaluate(() => localStorage.getItem('quillmere.ini.base64'));
      await page.click('#export-button');
      await page.selectOption('select[name=size]', 'custom');
      await page.fill('input[name=width]', String(width));
      await page.fill('input[name=height]', String(height));
      await page.selectOption('select[name=container]', 'webm');
      await page.waitForFunction(() => !document.getElementById('export-go').classList.contains('unready'));
      await page.click('#export-go');
      await page.waitForFunction(() => ['done', 'failed'].includes(globalThis.quillmereExport?.state), null, {
        timeout: 120_000,
      });
      const report = await page.evaluate(() => globalThis.quillmereExport);
      assert.equal(report.state, 'done', report.error);
      fromDialog = path.join(fixtures, 'switched-dialog.webm');
      await writeFile(fromDialog, Buffer.from((await opfsFiles(page))['song.webm']));
    } finally {
      await context.close();
    }
    const settings = path.join(fixtures, 'flipped.ini');
    await writeFile(settings, Buffer.from(stored, 'base64'));
    const { report, file: fromAddress } = await exportFrom(
      { src: '/fixtures/song.wav', export: 'webm', size: `${width}x${height}`, gain: String(gain) },
      { init: (text) => localStorage.setItem('quillmere.ini.base64', text), initArg: stored },
    );
    assert.equal(report.state, 'done', report.error ?? report.message);
    const render = async (name, more) =>
      (await renderRawFrames(path.join(fixtures, 'song.wav'), path.join(fixtures, name), { ...size, fps, gain, more }))
        .frames;
    const flipped = await render('flipped.raw', ['--settings', settings]);
    const defaults = await render('defaults.raw', []);
    for (const [way, file] of [
      ['the dialog', fromDialog],
      ['?export=', fromAddress],
    ]) {
      const decoded = await framesOf(file, size);
      const mean = (expected) => decoded.reduce((sum, frame, i) => sum + psnr(frame, expected[i]), 0) / decoded.length;
      const [switched, plain] = [mean(flipped), mean(defaults)];
      assert.ok(
        switched > 30 && switched > plain + 1.5,
        `${way}: ${switched.toFixed(1)} dB, the defaults' ${plain.toFixed(1)} dB`,
      );
    }
  });

  // A clip from the address: the frames render --start --duration draws
  // (the start run up to unseen), and the sound of the clip alone.
  test('a clip: the frames and length of render --start and --duration', async () => {
    const size = { width: 160, height: 120 };
    const { report, file } = await exportFrom({
      src: '/fixtures/song.wav',
      export: 'webm',
      size: `${size.width}x${size.height}`,
      gain: String(gain),
      start: '1.5',
      duration: '0:01.5',
    });
    assert.equal(report.state, 'done', report.error ?? report.message);
    const { frames: expected } = await renderRawFrames(
      path.join(fixtures, 'song.wav'),
      path.join(fixtures, 'render-clip.raw'),
      { ...size, fps, gain, more: ['--start', '1.5', '--duration', '1.5'] },
    );
    assert.equal(report.frames, expected.length);
    const decoded = await framesOf(file, size);
    assert.equal(decoded.length, expected.length);
    const values = decoded.map((frame, i) => psnr(frame, expected[i]));
    assert.ok(Math.min(...values) > 18, `the worst frame's PSNR is ${Math.min(...values).toFixed(1)} dB`);
    const info = await probe(file);
    assert.ok(Math.abs(Number(info.format.duration) - 1.5) < 0.1, `duration ${info.format.duration}`);
  });

  // What render refuses of a clip or a quality, refused in its words
  // before a frame.
  test('a clip or quality render refuses: its words, no file', async () => {
    for (const [query, line] of [
      [{ quality: 'best' }, "quality: 'best' is not a quality: draft, publish or archive"],
      [{ start: '1e1' }, "start: '1e1' is not a time such as 12.5, 1:30 or 1:02:03"],
      [{ duration: '0:60' }, "duration: '0:60' is not a time such as 12.5, 1:30 or 1:02:03"],
      [{ duration: '0.00001' }, 'duration: must be longer than one sample'],
      [{ start: '1:00' }, 'start 1:00.0: past the end of song.wav (0:04.0 long)'],
    ]) {
      const { report, file } = await exportFrom({ src: '/fixtures/song.wav', export: 'webm', size: '64x48', ...query });
      assert.deepEqual([report.state, report.error, file], ['failed', line, null]);
    }
  });

  // The worker's frames are the offline frames, limited too when asked:
  // the limiter changes the frames render's does, and the line says so.
  test('with the flash limiter: the frames render --limit-flashes changes', async () => {
    const size = { width: 64, height: 48 };
    const { report } = await exportFrom({
      src: '/fixtures/song.wav',
      export: 'webm',
      size: '64x48',
      fps: '30',
      gain: '6',
      'limit-flashes': '',
    });
    assert.equal(report.state, 'done', report.error ?? report.message);
    const { stderr } = await renderRawFrames(path.join(fixtures, 'song.wav'), path.join(fixtures, 'limited.raw'), {
      ...size,
      fps: 30,
      gain: 6,
      limitFlashes: true,
    });
    const changed = Number(stderr.match(/--limit-flashes changed (\d+) of/)[1]);
    assert.ok(changed > 0, 'the song has flashes to damp');
    assert.equal(report.flashes.changed, changed);
    assert.match(report.flashes.report, new RegExp(`the limiter changed ${changed} of ${report.frames} frames`));
  });

  // The verdict is the file's, as render's is: check-flashes on the saved
  // video says the same, where the frames as drawn flash otherwise.
  for (const container of ['mp4', 'webm']) {
    // Firefox's decoders hand their frames over as RGB, converted by their
    // own rule rather than FFmpeg's: a transition can fall a frame apart,
    // as in this song's WebM (3.8 s of flashing to check-flashes' 3.3 s).
    const ownRgb =
      inFirefox && container === 'webm' && "Firefox's decoders give RGB of their own conversion, no planes";
    test(`${container}: the flash verdict is check-flashes' on the saved file`, { skip: ownRgb }, async () => {
      const { report, file } = await exportFrom({
        src: '/fixtures/song.wav',
        export: container,
        size: '64x48',
        gain: '6',
      });
      assert.equal(report.state, 'done', report.error ?? report.message);
      assert.equal(report.flashes.judged, 'file');
      const checked = await run(path.join(nativeBuildDir, 'quillmere'), ['check-flashes', file]).catch(
        (error) => error,
      );
      const verdict = checked.stderr.trim().split('\n').at(-1);
      assert.equal(verdict, `quillmere: ${file}: ${report.flashes.report}`);
      assert.match(report.flashes.report, /^fails/, 'a song with flashes to judge');
    });
  }

  // A tall frame covered, with the card from the song's tags: above the
  // card the frames are render --fit cover's, and the cover is where
  // render draws it (the text is the browser's, so not compared).
  test('--fit cover and the title card from the tags, as render makes them', async () => {
    const size = { width: 180, height: 320 };
    const { report, file } = await exportFrom({
      src: '/fixtures/tagged.flac',
      export: 'webm',
      size: '180x320',
      fps: '30',
      gain: '4',
      fit: 'cover',
      title: 'auto',
      artist: 'auto',
      cover: 'auto',
    });
    assert.equal(report.state, 'done', report.error ?? report.message);
    const { frames: expected } = await renderRawFrames(
      path.join(fixtures, 'tagged.flac'),
      path.join(fixtures, 'carded.raw'),
      {
        ...size,
        fps: 30,
        gain: 4,
        fit: 'cover',
        more: ['--title', 'auto', '--artist', 'auto', '--cover', 'auto'],
      },
    );
    const decoded = await framesOf(file, size);
    assert.equal(decoded.length, expected.length);
    // The card is 16% of the shorter side high, 4% of it from the bottom.
    const cardTop = 320 - 7 - 28;
    const above = decoded.map((frame, i) => psnr(frame, expected[i], cardTop * size.width * 4));
    const mean = above.reduce((a, b) => a + b, 0) / above.length;
    // Firefox's VP9 takes a bit rate, not a quantizer: 29.9 to 30.3 dB at
    // this small size, where Chromium's gives 31.7; a wrong fit is far below
    // either (13.6 to 15.3 dB).
    assert.ok(mean > (inFirefox ? 29 : 30), `above the card, the mean PSNR is ${mean.toFixed(1)} dB`);
    // The middle of the cover square, inside the card's padding.
    const at = 4 * ((cardTop + 3 + 11) * size.width + 7 + 3 + 11);
    for (const frames of [expected, decoded]) {
      const [b, g, r] = frames.at(-1).subarray(at, at + 3);
      assert.ok(r > 200 && g < 60 && b < 60, `the cover's middle is ${[r, g, b]}`);
    }
  });

  // quillmere.html carries the module and the export worker inline, as
  // data: URLs, and opened from disk it can reach no file beside it: the
  // video is made from what it carries.
  test('the page of one file, opened from disk, makes a video', async () => {
    const { report, file } = await exportFrom(
      { src: `${anyOrigin.url}/fixtures/short.wav`, export: 'webm', size: '64x48' },
      { page: `file://${path.join(siteDir, 'quillmere.html')}` },
    );
    assert.equal(report.state, 'done', report.error ?? report.message);
    assert.equal(report.frames, 6);
    const info = await probe(file);
    assert.deepEqual(info.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
  });

  test('a missing codec: the page says what it can do, and saves nothing', async () => {
    const { report, file } = await exportFrom(
      { src: '/fixtures/song.wav', export: 'mp4', size: '320x240' },
      {
        // As a browser without H.264 encoding answers.
        init: () => {
          const original = VideoEncoder.isConfigSupported.bind(VideoEncoder);
          VideoEncoder.isConfigSupported = async (config) =>
            config.codec.startsWith('avc') ? { supported: false, config } : original(config);
        },
      },
    );
    assert.equal(report.state, 'failed');
    assert.equal(file, null);
    assert.match(report.error, /cannot encode MP4 \(H\.264\) here: choose WebM \(VP9 and Opus\)/);
  });

  // ?export= against the program's --format (container_texts.txt): a word
  // the program refuses in its words, one the page does not make in its
  // own, before the song is read.
  test('every container text is taken or refused as render --format does', async () => {
    const lines = (await readFile(path.join(repoDir, 'tests', 'support', 'container_texts.txt'), 'utf8')).split('\n');
    const refusal = lines.find((line) => line.startsWith('refusal ')).slice('refusal '.length);
    const page = await browser.newPage();
    try {
      for (const line of lines.filter((line) => line.startsWith('taken:') || line.startsWith('refused '))) {
        const space = line.indexOf(' ');
        const [taken, text] = [line.slice(0, space), line.slice(space + 1)];
        await page.goto(`${server.url}/?${new URLSearchParams({ src: '/none.wav', export: text })}`);
        await page.waitForFunction(() => ['done', 'failed'].includes(globalThis.quillmereExport?.state));
        const error = await page.evaluate(() => globalThis.quillmereExport.error);
        if (taken === 'refused') assert.equal(error, `export: ${refusal.replace('{}', text)}`);
        else if (text === 'mp4' || text === 'webm') assert.ok(!error.startsWith('export'), `'${text}': ${error}`);
        else assert.equal(error, `export: ${text} is made by the quillmere program; in a browser, mp4 or webm`);
      }
    } finally {
      await page.close();
    }
  });

  test('a bad size is refused with the reason', async () => {
    for (const size of ['99999x99999', '-5x10', '321x240']) {
      const { report, file } = await exportFrom({ src: '/fixtures/song.wav', export: 'webm', size });
      assert.equal(report.state, 'failed', size);
      assert.equal(file, null);
      assert.ok(report.error.startsWith(`size: ${size}: `), report.error);
    }
  });

  // ?export= keeps the video in memory: one estimated past the bound is
  // refused before a frame is drawn, saying why.
  test('a video too large to keep in memory is refused up front', async () => {
    const { report, file } = await exportFrom({
      src: '/fixtures/long.wav',
      export: 'webm',
      size: '3840x2160',
      fps: '240',
    });
    assert.deepEqual([report.state, report.frames, file], ['failed', 0, null]);
    assert.match(
      report.error,
      /^the video would be about \d+ MB, more than is kept in memory \(1024 MiB\): make it smaller/,
    );
  });

  // The largest frames the program draws: each is made, or (an encoder
  // has its own largest frame) refused before a frame is drawn, saying it
  // is the size. Chromium's VP9 makes the first two here.
  test('the largest sizes: made, or refused up front for their size', async () => {
    const cases = [
      ['webm', '4096x4096'],
      ['webm', '8192x4352'],
      ['mp4', '4096x4096'],
      ['mp4', '8192x8192'],
    ];
    for (const [container, size] of cases) {
      const { report } = await exportFrom({ src: '/fixtures/short.wav', export: container, size });
      if (report.state === 'done') {
        assert.equal(report.frames, 6, `${container} ${size}`);
      } else {
        assert.equal(report.frames, 0, `${container} ${size}`);
        assert.match(report.error, new RegExp(`at ${size}: choose a smaller size`), `${container} ${size}`);
      }
    }
  });

  // The picker's file, as the browser hands it over, stands in the page's
  // own private file system here: headless Chromium shows no picker.
  const pickerInOpfs = () => {
    globalThis.showSaveFilePicker = async ({ suggestedName }) =>
      (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  };
  const opfsFiles = (page) =>
    page.evaluate(async () => {
      const files = {};
      for await (const [name, handle] of (await navigator.storage.getDirectory()).entries()) {
        files[name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
      }
      return files;
    });

  // Firefox has no picker to stand in for (nor a way to remove a file its
  // handle names).
  const noPicker = inFirefox && 'Firefox has no file picker: its export is kept in memory';
  for (const cancel of [false, true]) {
    test(
      `the dialog with a file picker: the file is written as it is made${cancel ? ', and removed on cancel' : ''}`,
      { skip: noPicker },
      async () => {
        const context = await browser.newContext();
        const page = await context.newPage();
        await page.addInitScript(pickerInOpfs);
        await page.goto(`${server.url}/?src=/fixtures/${cancel ? 'long' : 'song'}.wav&gain=4`);
        await page.waitForFunction(() => globalThis.quillmere?.state === 'playing');
        await page.click('#export-button');
        await page.selectOption('select[name=size]', 'custom');
        await page.fill('input[name=width]', String(width));
        await page.fill('input[name=height]', String(height));
        await page.selectOption('select[name=container]', 'webm');
        await page.waitForFunction(() => !document.getElementById('export-go').disabled);
        await page.click('#export-go');
        if (cancel) {
          await page.waitForFunction(() => globalThis.quillmereExport?.frames > 0, null, {
            timeout: 60_000,
            polling: 100,
          });
          await page.click('#export-cancel');
        }
        await page.waitForFunction(
          () => ['done', 'failed', 'cancelled'].includes(globalThis.quillmereExport?.state),
          null,
          {
            timeout: 120_000,
          },
        );
        const report = await page.evaluate(() => globalThis.quillmereExport);
        const files = await opfsFiles(page);
        await context.close();
        if (cancel) {
          assert.equal(report.state, 'cancelled');
          assert.deepEqual(Object.keys(files), []);
          return;
        }
        assert.equal(report.state, 'done', report.error);
        assert.deepEqual(Object.keys(files), ['song.webm']);
        const file = path.join(fixtures, 'picked.webm');
        await writeFile(file, Buffer.from(files['song.webm']));
        const info = await probe(file);
        assert.equal(info.streams.find((s) => s.codec_type === 'video').nb_read_frames, String(report.frames));
        assert.ok(info.streams.some((s) => s.codec_type === 'audio'));
      },
    );
  }

  // The dialog's title card: a title typed in and a cover picked as a file;
  // the dialog holds the export back until the picture is chosen.
  test("the dialog's title card: a given title and a cover file", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(pickerInOpfs);
    await page.goto(`${server.url}/?src=/fixtures/song.wav&gain=4`);
    await page.waitForFunction(() => globalThis.quillmere?.state === 'playing');
    await page.click('#export-button');
    await page.selectOption('select[name=size]', 'custom');
    await page.fill('input[name=width]', String(width));
    await page.fill('input[name=height]', String(height));
    await page.selectOption('select[name=container]', 'webm');
    await page.selectOption('select[name=fit]', 'cover');
    await page.selectOption('select[name=title]', 'given');
    await page.fill('input[name=title-text]', 'Ночная песня');
    await page.selectOption('select[name=cover]', 'given');
    await page.waitForFunction(
      () => document.getElementById('export-note').textContent === 'Choose the cover picture.',
    );
    await page.setInputFiles('input[name=cover-file]', path.join(fixtures, 'red.png'));
    await page.waitForFunction(() => !document.getElementById('export-go').classList.contains('unready'));
    await page.click('#export-go');
    await page.waitForFunction(
      () => ['done', 'failed', 'cancelled'].includes(globalThis.quillmereExport?.state),
      null,
      {
        timeout: 120_000,
      },
    );
    const report = await page.evaluate(() => globalThis.quillmereExport);
    const files = await opfsFiles(page);
    await context.close();
    assert.equal(report.state, 'done', report.error);
    const file = path.join(fixtures, 'card.webm');
    await writeFile(file, Buffer.from(files['song.webm']));
    const last = (await framesOf(file, { width, height })).at(-1);
    // The cover's middle in a 320x240 frame: the card 38 high, 9 from the
    // corner, the cover inside its padding of 4.
    const at = 4 * ((240 - 9 - 38 + 4 + 15) * width + 9 + 4 + 15);
    const [b, g, r] = last.subarray(at, at + 3);
    assert.ok(r > 200 && g < 60 && b < 60, `the cover's middle is ${[r, g, b]}`);
  });

  // The dialog's clip: a refused time is said in the note, and the video
  // made holds the clip's frames alone.
  test("the dialog's clip: its start and duration, refused or taken", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(pickerInOpfs);
    await page.goto(`${server.url}/?src=/fixtures/song.wav&gain=4`);
    await page.waitForFunction(() => globalThis.quillmere?.state === 'playing');
    await page.click('#export-button');
    await page.selectOption('select[name=container]', 'webm');
    const note = () => page.textContent('#export-note');
    for (const [start, duration, said] of [
      ['1e1', '', "start: '1e1' is not a time such as 12.5, 1:30 or 1:02:03"],
      ['0:09', '', 'start 0:09.0: past the end of song.wav (0:04.0 long)'],
      ['1', '2', /^VP9 video with Opus sound\./],
    ]) {
      await page.fill('input[name=start]', start);
      await page.fill('input[name=duration]', duration);
      await page.dispatchEvent('#export-form', 'change');
      await page.waitForFunction(
        (text) => document.getElementById('export-note').textContent.includes(text.slice(0, 12)),
        typeof said === 'string' ? said : 'VP9 video',
      );
      if (typeof said === 'string') assert.equal(await note(), said);
      else assert.match(await note(), said);
    }
    await page.click('#export-go');
    await page.waitForFunction(
      () => ['done', 'failed', 'cancelled'].includes(globalThis.quillmereExport?.state),
      null,
      {
        timeout: 120_000,
      },
    );
    const report = await page.evaluate(() => globalThis.quillmereExport);
    await context.close();
    assert.equal(report.state, 'done', report.error);
    assert.equal(report.frames, 2 * 30);
  });

  test('cancel: the export stops and nothing is saved', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    let downloaded = false;
    page.on('download', () => (downloaded = true));
    await page.goto(
      `${server.url}/?${new URLSearchParams({ src: '/fixtures/long.wav', export: 'webm', size: '640x360' })}`,
    );
    await page.waitForFunction(() => globalThis.quillmereExport?.frames > 0, null, { timeout: 60_000, polling: 100 });
    // The progress line: how far, how fast, how long still.
    assert.match(await page.textContent('#export-status'), /^0:\d\d of 1:00 · \d+\.\d× real time · \d+:\d\d left$/);
    await page.click('#export-cancel');
    await page.waitForFunction(() => globalThis.quillmereExport.state !== 'running', null, { timeout: 30_000 });
    const report = await page.evaluate(() => globalThis.quillmereExport);
    assert.equal(report.state, 'cancelled');
    assert.ok(report.frames < report.total);
    await page.waitForTimeout(500);
    assert.equal(downloaded, false);
    await context.close();
  });
});
