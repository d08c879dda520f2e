// The page as people use it, in Chromium and Firefox: a played file and a (fake)
// microphone drive the picture through the audio tap, a file the browser
// cannot decode gets the page's message, a refused microphone too, and the
// switches outlive a reload.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browserName, inFirefox, launchBrowser } from './browsers.mjs';
import { musicSamples, renderRawFrames, serve, siteDir, wavBytes } from './support.mjs';

let fixtures;
let server;

before(async () => {
  fixtures = await mkdtemp(path.join(os.tmpdir(), 'quillmere-web-live-'));
  await writeFile(path.join(fixtures, 'music.wav'), wavBytes(musicSamples(20), 2));
  await writeFile(path.join(fixtures, 'silence.wav'), wavBytes(new Float32Array(2 * 44100 * 20), 2));
  // Chromium's fake capture device reads 16-bit PCM.
  await writeFile(path.join(fixtures, 'microphone.wav'), wavBytes(musicSamples(20), 2, { float: false }));
  await writeFile(path.join(fixtures, 'dropped.wav'), wavBytes(musicSamples(4), 2));
  // Readable from the page opened from disk too.
  server = await serve({ '/': siteDir, '/fixtures/': fixtures }, { anyOrigin: true });
});

after(async () => {
  await server?.close();
  await rm(fixtures, { recursive: true, force: true });
});

async function withPage(launch, use) {
  const browser = await launchBrowser(launch);
  try {
    const page = await browser.newPage({ viewport: { width: 480, height: 320 } });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await use(page);
    assert.deepEqual(errors, [], 'no script errors');
  } finally {
    await browser.close();
  }
}

const status = (page) => page.evaluate(() => ({ ...globalThis.quillmere, player: undefined }));

// The settings file's bytes the page keeps in local storage, as Latin-1 text.
const storedSettings = (page) =>
  page
    .evaluate(() => localStorage.getItem('quillmere.ini.base64'))
    .then((text) => Buffer.from(text, 'base64').toString('latin1'));

// How much of the canvas is lit: the share of pixels brighter than a dim
// grey, and whether the picture moves between two looks.
async function picture(page) {
  return page.evaluate(() => {
    const data = globalThis.quillmere.read();
    let lit = 0;
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) {
      const level = data[i] + data[i + 1] + data[i + 2];
      lit += level > 60 ? 1 : 0;
      sum = (sum * 31 + level) % 1000000007;
    }
    return { lit: lit / (data.length / 4), sum };
  });
}

// Waits until `calls` render calls have been made, then looks.
async function afterCalls(page, calls) {
  await page.waitForFunction((n) => globalThis.quillmere.calls >= n, calls, { timeout: 30000 });
  return picture(page);
}

describe(`live in ${browserName}`, () => {
  // A seek replays the song on a fresh module up to the call it lands on,
  // as `play` does: the picture shown then is render's frame of that call.
  test('a seek shows the frame render draws at that time', async () => {
    const [width, height] = [160, 120];
    const raw = path.join(fixtures, 'music.raw');
    const { frames } = await renderRawFrames(path.join(fixtures, 'music.wav'), raw, {
      width,
      height,
      fps: 30,
      gain: 4,
    });
    await withPage({}, async (page) => {
      await page.setViewportSize({ width, height });
      await page.goto(`${server.url}/?src=/fixtures/music.wav&gain=4&draw=2d`);
      await afterCalls(page, 10);
      await page.keyboard.press(' ');
      await page.waitForFunction(() => globalThis.quillmere.state === 'paused');
      for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft']) {
        const shown = (await status(page)).shown + (key === 'ArrowRight' ? 150 : -150);
        await page.keyboard.press(key);
        // Shown at once, though paused, once the fresh module has loaded.
        await page.waitForFunction((call) => globalThis.quillmere.shown === call, shown, { timeout: 30000 });
        const frameBytes = width * height * 4;
        // The module's bgr0 words as the canvas holds them: R, G, B, opaque.
        const bgr0 = frames[shown];
        const expected = Buffer.alloc(frameBytes);
        for (let i = 0; i < frameBytes; i += 4) {
          expected.set([bgr0[i + 2], bgr0[i + 1], bgr0[i], 255], i);
        }
        const seen = Buffer.from(await page.evaluate(() => globalThis.quillmere.read()));
        const first = seen.findIndex((v, i) => v !== expected[i]);
        assert.equal(first, -1, `after ${key}, pixel ${Math.floor(first / 4)} of call ${shown} differs from render's`);
      }
    });
  });

  test('a played file drives the picture through the tap; silence leaves it dark', async () => {
    await withPage({}, async (page) => {
      await page.goto(`${server.url}/?src=/fixtures/music.wav`);
      const first = await afterCalls(page, 20);
      const later = await afterCalls(page, 40);
      const { state, track } = await status(page);
      assert.equal(state, 'playing');
      assert.equal(track, 'music.wav');
      assert.ok(later.lit > 0.05, `music lights the picture (${later.lit})`);
      assert.notEqual(first.sum, later.sum, 'the picture moves');
      assert.match(await page.textContent('#time'), /^0:0\d \/ 0:20$/);

      // The keys of `play`: a seek, full screen, and the picture following
      // the window's size.
      const seconds = async () => Number((await page.textContent('#time')).match(/^0:(\d\d)/)[1]);
      const before = await seconds();
      await page.keyboard.press('ArrowRight');
      // Once the fresh module has run up to it: well before 5 s of playing.
      await page.waitForFunction(
        (at) => Number(document.getElementById('time').textContent.match(/^0:(\d\d)/)[1]) >= at,
        before + 5,
        { timeout: 3000 },
      );
      await page.keyboard.press('f');
      await page.waitForFunction(() => document.fullscreenElement !== null);
      await page.setViewportSize({ width: 300, height: 200 });
      await page.waitForFunction(() => document.getElementById('picture').width === 300);
      const calls = (await status(page)).calls;
      // The module starts the new size from its rest state: give it a
      // second of calls to light the field again.
      const resized = await afterCalls(page, calls + 30);
      assert.ok(resized.lit > 0.05, `the smaller picture is drawn (${resized.lit})`);

      // Silence leaves only the glow at the centre.
      await page.goto(`${server.url}/?src=/fixtures/silence.wav`);
      const dark = await afterCalls(page, 30);
      assert.ok(dark.lit < 0.03 && dark.lit * 4 < later.lit, `silence stays dark (${dark.lit} against ${later.lit})`);
    });
  });

  test('the fake microphone drives the picture', async () => {
    const microphone = { microphone: 'fake', file: path.join(fixtures, 'microphone.wav') };
    await withPage(microphone, async (page) => {
      await page.goto(server.url);
      await page.click('#welcome [data-action="mic"]');
      const first = await afterCalls(page, 20);
      const later = await afterCalls(page, 45);
      assert.equal((await status(page)).track, 'Microphone');
      assert.ok(later.lit > 0.05, `the microphone lights the picture (${later.lit})`);
      assert.notEqual(first.sum, later.sum, 'the picture moves');
    });
  });

  // Files dropped on the page, as a person drags them from a folder: the
  // song's bytes come from the fixtures' server, not as an argument over
  // the driver (an argument of a megabyte or more takes Firefox's BiDi long
  // to read, its page answering nothing meanwhile).
  async function drop(page, names) {
    await page.evaluate(
      async ({ url, names }) => {
        const bytes = await (await fetch(url)).arrayBuffer();
        const dt = new DataTransfer();
        for (const name of names) dt.items.add(new File([bytes], name, { type: 'audio/wav' }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      { url: `${server.url}/fixtures/dropped.wav`, names },
    );
  }

  test('dropped files play one after another; n goes to the next', async () => {
    await withPage({}, async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      await drop(page, ['first.wav', 'second.wav']);
      await afterCalls(page, 10);
      assert.equal((await status(page)).track, 'first.wav');
      assert.match(await page.textContent('#track'), /first\.wav \(1 of 2\)/);
      await page.keyboard.press('n');
      await page.waitForFunction(() => globalThis.quillmere.track === 'second.wav');
    });
  });

  test('the self-contained page plays a dropped file opened from disk', async () => {
    await withPage({}, async (page) => {
      await page.goto(`file://${path.join(siteDir, 'quillmere.html')}`);
      await page.waitForFunction(() => globalThis.quillmere?.state === 'ready');
      await drop(page, ['song.wav']);
      const shown = await afterCalls(page, 20);
      assert.ok(shown.lit > 0.05, `the song lights the picture (${shown.lit})`);
    });
  });

  test("a file the browser cannot decode gets the page's message", async () => {
    await withPage({}, async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      await page.setInputFiles('#picker', {
        name: 'notes.txt',
        mimeType: 'text/plain',
        buffer: Buffer.from('not a song\n'),
      });
      await page.waitForSelector('#message:not([hidden])');
      assert.equal(await page.textContent('#message'), 'notes.txt: this browser cannot decode it as audio');
      assert.equal((await status(page)).state, 'ready', 'nothing started');
    });
  });

  test("a refused microphone gets the page's message", async () => {
    await withPage({ microphone: 'deny' }, async (page) => {
      await page.goto(server.url);
      await page.click('#welcome [data-action="mic"]');
      await page.waitForSelector('#message:not([hidden])');
      assert.match(await page.textContent('#message'), /^The microphone was refused/);
    });
  });

  test('the switches survive a reload, kept by the module in local storage', async () => {
    await withPage({}, async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      const switches = () => page.evaluate(() => [0, 1, 2, 3].map((i) => globalThis.quillmere.switch(i)));
      const before = await switches();
      await page.keyboard.press('1');
      await page.keyboard.press('3');
      assert.match(await page.textContent('#toast'), /^3 · Secondary Blending On None Resized Buffer: (on|off)$/);
      const flipped = [!before[0], before[1], !before[2], before[3]];
      assert.deepEqual(await switches(), flipped);
      const stored = await storedSettings(page);
      assert.match(stored, /^\[Quillmere :: drelk \(v1\.0b\) \{lite\}\]/m);
      assert.match(stored, new RegExp(`^Resize Image Buffer=${flipped[0] ? 'True' : 'False'}`, 'mi'));

      await page.reload();
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      assert.deepEqual(await switches(), flipped);
    });
  });

  // Whatever the settings file holds comes back byte for byte, the toggled
  // switch apart: the page keeps its bytes, and reads an older page's text.
  const kSection =
    '[Quillmere :: drelk (v1.0b) {lite}]\n' +
    'Bug / Comments=Please report bugs and comments on the Quillmere issue tracker\n' +
    'Resize Image Buffer=True\nDouble The Unsized Buffer=True\n' +
    'Secondary Blending On None Resized Buffer=False\nSecondary Blending On Resized Buffer=True\n';
  const kToggled = (file) => file.replace('Double The Unsized Buffer=True', 'Double The Unsized Buffer=False');
  for (const { name, key, stored, bytes } of [
    {
      name: 'bytes with a NUL and no text encoding',
      key: 'quillmere.ini.base64',
      bytes: Buffer.concat([
        Buffer.from('[Mine]\nnote=keep\0me\nraw='),
        Buffer.from([0xff, 0xfe, 0x80]),
        Buffer.from(`\n${kSection}[After]\nlast=\0\n`),
      ]),
    },
    // An older page kept the file as text.
    {
      name: "an older page's text with a NUL",
      key: 'quillmere.ini',
      stored: `[Mine]\nnote=keep\0me\n${kSection}[After]\nx=1\n`,
    },
    // A lone surrogate is kept as the three bytes its code unit has in
    // UTF-8's pattern, not replaced.
    {
      name: "an older page's text with a lone surrogate",
      key: 'quillmere.ini',
      stored: `[Mine]\nodd=\uD800x\u00e9\n${kSection}`,
      bytes: Buffer.from(`[Mine]\nodd=\xed\xa0\x80x\xc3\xa9\n${kSection}`, 'latin1'),
    },
  ]) {
    test(`the settings file keeps ${name}`, async () => {
      await withPage({}, async (page) => {
        await page.goto(server.url);
        await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
        const file = bytes ?? Buffer.from(stored);
        await page.evaluate(
          ({ key, value }) => {
            localStorage.clear();
            localStorage.setItem(key, value);
          },
          { key, value: stored ?? file.toString('base64') },
        );
        await page.reload();
        await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
        const switches = () => page.evaluate(() => [0, 1, 2, 3].map((i) => globalThis.quillmere.switch(i)));
        assert.deepEqual(await switches(), [true, true, false, true], 'the module read its section');
        await page.keyboard.press('2');
        assert.deepEqual(await switches(), [true, false, false, true]);
        const kept = await page.evaluate(() => ({ ...localStorage }));
        assert.deepEqual(Object.keys(kept), ['quillmere.ini.base64']);
        const keptFile = Buffer.from(kept['quillmere.ini.base64'], 'base64');
        assert.equal(keptFile.toString('latin1'), kToggled(file.toString('latin1')));
      });
    });
  }

  // The core refuses a settings file past 1 MB; kept by the browser, it
  // must not stop the page, nor every later visit.
  test('a kept settings file too large to be one: one line, then the defaults', async () => {
    await withPage({}, async (page) => {
      await page.addInitScript(() => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('quillmere.ini.base64', btoa('x'.repeat((1 << 20) + 1)));
        }
      });
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      assert.match(
        (await status(page)).error,
        /^The switches this browser kept are 1\.0 MB, far too large for a settings file .*: the page starts from the defaults\.$/,
      );
      assert.match(await storedSettings(page), /^\[Quillmere :: drelk/, 'the defaults are kept instead');
      await page.reload();
      await page.waitForFunction(() => globalThis.quillmere.state === 'ready');
      assert.equal((await status(page)).error, null, 'said once');
    });
  });

  // Asked the output's latency as sound starts, Firefox can freeze the tab
  // for good: the picture waits out that latency in Chromium alone.
  test("the output's latency is asked of Chromium, never of Firefox", async () => {
    await withPage({}, async (page) => {
      await page.addInitScript((answer) => {
        const { get } = Object.getOwnPropertyDescriptor(AudioContext.prototype, 'outputLatency');
        globalThis.latencyAsked = 0;
        Object.defineProperty(AudioContext.prototype, 'outputLatency', {
          get() {
            ++globalThis.latencyAsked;
            return answer ? get.call(this) : 0;
          },
        });
      }, !inFirefox);
      await page.goto(`${server.url}/?src=/fixtures/music.wav`);
      await afterCalls(page, 20);
      const asked = await page.evaluate(() => globalThis.latencyAsked);
      if (inFirefox) assert.equal(asked, 0, `asked ${asked} times`);
      else assert.ok(asked > 0, 'asked');
    });
  });

  // Opened from disk, Chromium loads no module script beside the page
  // (Firefox does, and the page works).
  const fromDisk = inFirefox && 'Firefox runs the module scripts beside a page opened from disk';
  test('index.html opened from disk says to open quillmere.html instead', { skip: fromDisk }, async () => {
    await withPage({}, async (page) => {
      await page.goto(`file://${path.join(siteDir, 'index.html')}`);
      await page.waitForSelector('#no-script', { state: 'visible' });
      const text = await page.textContent('#no-script');
      assert.match(text, /open quillmere\.html, beside this file, instead, or serve this\s+folder/);
      assert.equal(await page.isVisible('#welcome .choices'), false, 'no buttons that do nothing');
      assert.equal(await page.getAttribute('#no-script a', 'href'), 'quillmere.html');
    });
  });
});
