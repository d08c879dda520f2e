// Lists of songs in the page, in Chromium: only the song playing and the next
// are decoded, a song is let go (its audio, its nodes and their listeners)
// when it is left, and n after the last song ends the list as in `play`.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { inFirefox, launchBrowser } from './browsers.mjs';
import { dropFiles, musicSamples, serve, siteDir, wavBytes } from './support.mjs';

const kSongSeconds = 30;
// A song as the page holds it decoded: two channels of 32-bit floats.
const kDecodedSongBytes = kSongSeconds * 44100 * 2 * 4;

let fixtures;
let server;

before(async () => {
  fixtures = await mkdtemp(path.join(os.tmpdir(), 'quillmere-web-songs-'));
  await writeFile(path.join(fixtures, 'song.wav'), wavBytes(musicSamples(kSongSeconds), 2, { float: false }));
  await writeFile(path.join(fixtures, 'notes.txt'), 'not a song\n');
  server = await serve({ '/': siteDir, '/fixtures/': fixtures });
});

after(async () => {
  await server?.close();
  await rm(fixtures, { recursive: true, force: true });
});

// A page whose decodes are counted, for `use`.
async function withPage(use) {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 320, height: 240 } });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(() => {
      const decode = BaseAudioContext.prototype.decodeAudioData;
      globalThis.decodes = 0;
      BaseAudioContext.prototype.decodeAudioData = function (...args) {
        ++globalThis.decodes;
        return decode.apply(this, args);
      };
    });
    await use(page);
    assert.deepEqual(errors, [], 'no script errors');
  } finally {
    await browser.close();
  }
}

// Songs to drop by name: all the same music, but the one that is text.
const songs = (...names) =>
  names.map((name) => ({ name, url: name.endsWith('.txt') ? '/fixtures/notes.txt' : '/fixtures/song.wav' }));
const decodes = (page) => page.evaluate(() => globalThis.decodes);

// Waits until `name` plays and has drawn a picture since this was asked.
async function playing(page, name) {
  const calls = await page.evaluate(() => globalThis.quillmere?.calls ?? 0);
  await page.waitForFunction(
    ({ name, calls }) => {
      const { track, state, calls: now } = globalThis.quillmere ?? {};
      return track === name && state === 'playing' && now > calls;
    },
    { name, calls },
    { timeout: 30000 },
  );
}

async function ready(page, url = server.url) {
  await page.goto(url);
  await page.waitForFunction(() => globalThis.quillmere?.state === 'ready');
}

describe('lists of songs', () => {
  test('only the song playing and the next are decoded; one that cannot be is passed over at its turn', async () => {
    await withPage(async (page) => {
      await ready(page);
      await dropFiles(page, songs('one.wav', 'two.wav', 'notes.txt', 'four.wav', 'five.wav'));
      await playing(page, 'one.wav');
      assert.ok((await decodes(page)) <= 2, `${await decodes(page)} songs decoded by the first picture`);
      assert.equal(await page.textContent('#track'), 'one.wav (1 of 5)');

      await page.keyboard.press('n');
      await playing(page, 'two.wav');
      assert.ok((await decodes(page)) <= 3, `${await decodes(page)} songs decoded by the second's picture`);
      await page.keyboard.press('n');
      await playing(page, 'four.wav');
      assert.equal(await page.textContent('#message'), 'notes.txt: this browser cannot decode it as audio');
      assert.equal(await page.textContent('#track'), 'four.wav (4 of 5)');
    });
  });

  // As `play` ends after its last file: n on the last song ends the list,
  // whose first song the play key then plays again.
  for (const { name, first, start } of [
    {
      name: 'one song from ?src',
      first: 'song.wav',
      start: async (page) => {
        await page.goto(`${server.url}/?src=/fixtures/song.wav`);
        await playing(page, 'song.wav');
      },
    },
    {
      name: 'the last of dropped songs',
      first: 'one.wav',
      start: async (page) => {
        await ready(page);
        await dropFiles(page, songs('one.wav', 'two.wav'));
        await playing(page, 'one.wav');
        await page.keyboard.press('n');
        await playing(page, 'two.wav');
      },
    },
  ]) {
    test(`n on ${name} ends the list; space plays it again from the first`, async () => {
      await withPage(async (page) => {
        await start(page);
        await page.keyboard.press('n');
        // Ended by the key, well before the song would play out.
        await page.waitForFunction(() => globalThis.quillmere.state === 'ended', null, { timeout: 10000 });
        assert.match(await page.textContent('#track'), /^The end/);
        await page.keyboard.press('ArrowRight');
        const state = await page.evaluate(() => globalThis.quillmere.state);
        assert.equal(state, 'ended', 'a seek after the end waits for a song');
        await page.keyboard.press(' ');
        await playing(page, first);
        assert.match(await page.textContent('#time'), /^0:0\d \//);
      });
    });
  }

  // What the page holds after a forced collection: its JS heap with the
  // array buffers behind it (a decoded song's samples among them), its event
  // listeners (a tap's message port adds one while it is listened to), and
  // its audio nodes, as Chromium's WebAudio inspector sees them made and
  // destroyed (a tap's processor that still runs keeps its node).
  const counters = inFirefox && "Firefox has no DevTools protocol: the counters are Chromium's";
  test('memory, listeners and audio nodes stay flat over many songs and seeks', { skip: counters }, async () => {
    await withPage(async (page) => {
      const cdp = await page.context().newCDPSession(page);
      const nodes = new Set();
      cdp.on('WebAudio.audioNodeCreated', ({ node }) => nodes.add(node.nodeId));
      cdp.on('WebAudio.audioNodeWillBeDestroyed', ({ nodeId }) => nodes.delete(nodeId));
      await cdp.send('WebAudio.enable');
      const held = async () => {
        await page.waitForTimeout(500); // the audio thread lets go of stopped nodes
        await cdp.send('HeapProfiler.collectGarbage');
        await cdp.send('HeapProfiler.collectGarbage');
        const { usedSize, backingStorageSize } = await cdp.send('Runtime.getHeapUsage');
        const { jsEventListeners } = await cdp.send('Memory.getDOMCounters');
        assert.equal(typeof backingStorageSize, 'number', 'Chromium reports the array buffers');
        return { bytes: usedSize + backingStorageSize, listeners: jsEventListeners, nodes: nodes.size };
      };
      const songsHeld = (now, base) => ((now.bytes - base.bytes) / kDecodedSongBytes).toFixed(2);

      await ready(page);
      const kSongs = 8;
      let first;
      for (let i = 1; i <= kSongs; ++i) {
        await dropFiles(page, songs(`alone-${i}.wav`));
        await playing(page, `alone-${i}.wav`);
        for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft']) {
          await page.keyboard.press(key);
          await playing(page, `alone-${i}.wav`);
        }
        if (i === 1) first = await held();
      }
      const alone = await held();
      assert.ok(
        alone.bytes - first.bytes < kDecodedSongBytes / 2,
        `${songsHeld(alone, first)} more songs held after ${kSongs} alone`,
      );
      assert.equal(alone.listeners, first.listeners, 'listeners after seeks and songs');
      assert.equal(alone.nodes, first.nodes, 'audio nodes after seeks and songs');

      const list = songs(...Array.from({ length: kSongs }, (_, i) => `listed-${i + 1}.wav`));
      await dropFiles(page, list);
      await playing(page, list[0].name);
      for (const { name } of list.slice(1)) {
        const now = await held();
        // The song playing, the next one, and nothing of those left.
        assert.ok(
          now.bytes - first.bytes < 1.5 * kDecodedSongBytes,
          `${songsHeld(now, first)} more songs held before ${name}`,
        );
        assert.equal(now.listeners, first.listeners, `listeners before ${name}`);
        assert.equal(now.nodes, first.nodes, `audio nodes before ${name}`);
        await page.keyboard.press('n');
        await playing(page, name);
      }
      const last = await held();
      assert.ok(
        last.bytes - first.bytes < kDecodedSongBytes / 2,
        `${songsHeld(last, first)} more songs held at the last`,
      );
    });
  });
});

// A song's address as the page is given it: one that is not an address, or
// does not decode, another site's that may not be read, a body without end
// and a server that stalls. Each ends in one line naming the song, the
// live page ready for another and an export from the address failed.
describe("a song's address", () => {
  let other; // another site: its own server on loopback, another port
  let requests; // the requests it has had, by path
  const kSong = wavBytes(musicSamples(1), 2);
  before(async () => {
    requests = {};
    other = http.createServer((request, response) => {
      requests[request.url] = (requests[request.url] ?? 0) + 1;
      const piece = Buffer.alloc(1 << 20);
      switch (request.url) {
        case '/song.wav': // readable by this site alone: no CORS header
          response.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': kSong.length });
          response.end(kSong);
          break;
        case '/declared.wav': // says it is larger than the page reads
          response.writeHead(200, {
            'Access-Control-Allow-Origin': '*',
            'Content-Length': String(2 ** 31),
          });
          response.write(piece);
          break;
        case '/endless.wav': {
          response.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
          const more = () => {
            while (response.write(piece));
          };
          response.on('drain', more);
          more();
          break;
        }
        case '/stalled.wav': // a first few bytes, then nothing
          response.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
          response.write(kSong.subarray(0, 100));
          break;
      }
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    other.url = `http://127.0.0.1:${other.address().port}`;
  });
  after(async () => {
    other.closeAllConnections();
    await new Promise((resolve) => other.close(resolve));
  });

  // Opens the page at ?src=src (with &export= when export is given) and
  // returns the line it said; during(page) runs while it waits.
  async function said(src, { exporting = false, during = async () => {} } = {}) {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(`${server.url}/?${new URLSearchParams({ src, ...(exporting ? { export: 'webm' } : {}) })}`);
      await during(page);
      const ended = exporting
        ? () => globalThis.quillmereExport?.state === 'failed'
        : () => globalThis.quillmere?.state === 'ready' && globalThis.quillmere.error !== null;
      await page.waitForFunction(ended, null, { timeout: 60000, polling: 200 });
      assert.deepEqual(errors, [], 'no script errors');
      return await page.evaluate(() => globalThis.quillmere.error);
    } finally {
      await browser.close();
    }
  }

  const cases = [
    {
      name: 'a stray percent escape',
      src: '/fixtures/s3%E0%A4%A.wav',
      line: /^\/fixtures\/s3%E0%A4%A\.wav: cannot be fetched/,
    },
    { name: 'not an address', src: 'http://[::1', line: /^http:\/\/\[::1: not an address the page can fetch$/ },
    {
      name: "another site's song it may not read",
      src: () => `${other.url}/song.wav`,
      line: /: the server at http:\/\/127\.0\.0\.1:\d+ does not allow other sites' pages to read it \(it sends no Access-Control-Allow-Origin header\): save the file and open it here/,
    },
    {
      name: 'a body declared larger than a song may be',
      src: () => `${other.url}/declared.wav`,
      line: /: more than 1\.0 GiB \(2\.0 GiB by its length\), more than the page reads of a song$/,
    },
  ];
  for (const { name, src, line } of cases) {
    for (const exporting of [false, true]) {
      test(`${name}${exporting ? ', to export' : ''}: one line`, async () => {
        assert.match(await said(typeof src === 'function' ? src() : src, { exporting }), line);
      });
    }
  }

  test('a body without end stops at the bound', async () => {
    assert.match(await said(`${other.url}/endless.wav`), /: more than 1\.0 GiB, more than the page reads of a song$/);
  });

  // The page's clock runs ahead: the stall is seen without waiting for it.
  const clock = inFirefox && "the page's clock is run ahead by playwright's, which drives only Chromium here";
  test('a server that stalls: the page stops waiting', { skip: clock }, async () => {
    const line = await said(`${other.url}/stalled.wav`, {
      during: async (page) => {
        await page.clock.install();
        await page.waitForFunction(() => globalThis.quillmere?.state === 'ready');
        await page.clock.runFor(31_000);
      },
    });
    assert.match(line, /stalled\.wav: the server sent too little for 30 s, and the page stopped waiting$/);
  });

  test('the dialog says why there is no song to make a video of', async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(`${server.url}/?${new URLSearchParams({ src: `${other.url}/song.wav` })}`);
      await page.waitForFunction(() => globalThis.quillmere?.error !== null);
      // The bar's button, hidden on the welcome screen a person would leave.
      await page.evaluate(() => document.getElementById('export-button').click());
      await page.waitForFunction(() => document.getElementById('export-note').textContent !== '');
      assert.match(
        await page.textContent('#export-note'),
        /^No song is open: .* does not allow other sites' pages to read it/,
      );
    } finally {
      await browser.close();
    }
  });
});
