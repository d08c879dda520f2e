// The title card of the page's videos (web/package/src/export-card.js): tags read
// as the program reads them, text cleaned as it cleans it, the card where
// `quillmere render --cover` puts it, darkening what is under it and
// readable on any frame, in any script, and no card unless asked.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { cardLayout, cleanText, readSongTags } from '../../web/package/src/export-card.js';
import { launchBrowser } from './browsers.mjs';
import { musicSamples, renderRawFrames, repoDir, serve, wavBytes } from './support.mjs';

const run = promisify(execFile);
const { build } = createRequire(path.join(repoDir, 'web', 'package.json'))('esbuild');

let fixtures;
let server;
let browser;
let page;

before(async () => {
  fixtures = await mkdtemp(path.join(os.tmpdir(), 'quillmere-web-card-'));
  const at = (name) => path.join(fixtures, name);
  await writeFile(at('song.wav'), wavBytes(musicSamples(1), 2));
  await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=40x30', '-frames:v', '1', at('red.png')]);
  // Tags as FFmpeg writes them: Vorbis comments and a picture in FLAC,
  // UTF-8 in a WAV's RIFF INFO.
  await run('ffmpeg', [
    '-v',
    'error',
    '-i',
    at('song.wav'),
    '-i',
    at('red.png'),
    '-map',
    '0',
    '-map',
    '1',
    '-c:v',
    'png',
    '-disposition:v',
    'attached_pic',
    '-metadata',
    'title=Песня 歌',
    '-metadata',
    'album_artist=Группа',
    at('tagged.flac'),
  ]);
  await run('ffmpeg', [
    '-v',
    'error',
    '-i',
    at('song.wav'),
    '-metadata',
    'title=Ünïcode 歌',
    '-metadata',
    'artist=Someone',
    at('tagged.wav'),
  ]);
  await writeFile(at('not-a-picture.png'), 'plain text, not a picture');
  // A PNG header claiming 9000 x 9000 pixels, and nothing after it.
  const huge = Buffer.from('89504e470d0a1a0a0000000d49484452000000000000000008060000001f15c489', 'hex');
  huge.writeUInt32BE(9000, 16);
  huge.writeUInt32BE(9000, 20);
  await writeFile(at('huge.png'), huge);
  // The card's code as the worker has it, bundled with mediabunny, and a
  // page to load it in.
  await build({
    entryPoints: [path.join(repoDir, 'web', 'package', 'src', 'export-card.js')],
    outfile: at('export-card.js'),
    bundle: true,
    format: 'esm',
    logLevel: 'warning',
  });
  await writeFile(at('card.html'), '<!doctype html><meta charset="utf-8"><title>card</title>');
  server = await serve({ '/fixtures/': fixtures });
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(`${server.url}/fixtures/card.html`);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await rm(fixtures, { recursive: true, force: true });
});

// Runs use(card, arg) in the page with the card module loaded.
const inPage = (use, arg) =>
  page.evaluate(
    async ({ source, arg }) => {
      const card = await import('/fixtures/export-card.js');
      return new Function('card', 'arg', `return (${source})(card, arg);`)(card, arg);
    },
    { source: use.toString(), arg },
  );

describe("the title card's text and tags", () => {
  test('tags are cleaned as the program cleans them', () => {
    const cases = [
      ['  Two   spaces\tand\na line  ', 'Two spaces and a line'],
      // Bidi overrides and isolates, zero-width spaces and the BOM go;
      // the joiners scripts need stay.
      ['\u202Eevil\u202C \u2066x\u2069\u200B\uFEFF', 'evil x'],
      ['क्\u200Dष', 'क्\u200Dष'],
      ['a\u0000b\u0007c\u0085d\u00A0e\u3000f', 'a b c d e f'],
      ['\uD800lone', '\uFFFDlone'],
      ['😀'.repeat(300), '😀'.repeat(256)],
      ['', ''],
    ];
    for (const [text, expected] of cases) assert.equal(cleanText(text), expected, JSON.stringify(text));
  });

  test("the tags are the file's: title, artist (else the album's), embedded cover", async () => {
    const cases = [
      ['tagged.flac', { title: 'Песня 歌', artist: 'Группа', cover: 'image/png' }],
      ['tagged.wav', { title: 'Ünïcode 歌', artist: 'Someone', cover: null }],
      ['song.wav', { title: '', artist: '', cover: null }],
      ['not-a-picture.png', { title: '', artist: '', cover: null }],
    ];
    for (const [file, expected] of cases) {
      const tags = await readSongTags(new Blob([await readFile(path.join(fixtures, file))]));
      assert.deepEqual({ ...tags, cover: tags.cover?.type ?? null }, expected, file);
    }
  });
});

describe('the title card in frames', () => {
  // Where the program draws the cover of render --cover: the bounding box
  // of its red pixels in a frame it wrote.
  async function programCover(width, height) {
    const out = path.join(fixtures, `cover-${width}x${height}.raw`);
    const { frames } = await renderRawFrames(path.join(fixtures, 'song.wav'), out, {
      width,
      height,
      fps: 10,
      gain: 4,
      more: ['--duration', '0.3', '--title', 'Quillmere', '--cover', path.join(fixtures, 'red.png')],
    });
    const frame = frames.at(-1);
    const box = { left: width, right: -1, top: height, bottom: -1 };
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const at = 4 * (y * width + x);
        if (frame[at + 2] > 200 && frame[at + 1] < 50 && frame[at] < 50) {
          Object.assign(box, { left: Math.min(box.left, x), right: Math.max(box.right, x) });
          Object.assign(box, { top: Math.min(box.top, y), bottom: Math.max(box.bottom, y) });
        }
      }
    }
    return { x: box.left, y: box.top, width: box.right - box.left + 1, height: box.bottom - box.top + 1 };
  }

  // At 12 wide the card cannot hold the whole cover: both cut it alike.
  for (const [width, height] of [
    [320, 180],
    [90, 160],
    [12, 100],
  ]) {
    test(`${width}x${height}: the cover goes where render puts it, red over the frame`, async () => {
      const page = await inPage(
        async (card, { width, height }) => {
          const cover = await createImageBitmap(await (await fetch('/fixtures/red.png')).blob());
          const title = new card.TitleCard({ title: 'Quillmere', artist: '', cover }, width, height);
          const { card: box, cover: inside } = title.layout;
          const frame = title.over(new Uint8Array(width * height * 4).fill(255));
          const centre =
            4 * ((box.y + inside.y + (inside.height >> 1)) * width + box.x + inside.x + (inside.width >> 1));
          return {
            cover: { x: box.x + inside.x, y: box.y + inside.y, width: inside.width, height: inside.height },
            centre: Array.from(frame.subarray(centre, centre + 3)),
          };
        },
        { width, height },
      );
      assert.deepEqual(page.cover, await programCover(width, height));
      // FFmpeg's red, as bgr0, opaque over the white frame.
      const [b, g, r] = page.centre;
      assert.ok(b < 4 && g < 4 && r > 250, `the cover's middle is ${page.centre}`);
    });
  }

  // On a black, a white and a grey frame: outside the card nothing
  // changes; inside, what is not text is darkened to 40%, and the text is
  // far brighter than that.
  test('the band darkens to 40% and the text stands out on any frame', async () => {
    const results = await inPage((card) =>
      [0, 128, 255].map((under) => {
        const [width, height] = [400, 240];
        const title = new card.TitleCard({ title: 'Quillmere', artist: 'The artist', cover: null }, width, height);
        const frame = title.over(new Uint8Array(width * height * 4).fill(under));
        const box = title.box;
        let changedOutside = 0;
        let darkened = 0;
        let brightest = 0;
        for (let y = 0; y < height; ++y) {
          for (let x = 0; x < width; ++x) {
            const at = 4 * (y * width + x);
            const inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            if (!inside) {
              changedOutside += frame[at] !== under || frame[at + 1] !== under || frame[at + 2] !== under;
            } else {
              darkened += Math.abs(frame[at] - Math.round((under * 102) / 256)) <= 1;
              brightest = Math.max(brightest, frame[at]);
            }
          }
        }
        return { under, box, changedOutside, darkenedShare: darkened / (box.width * box.height), brightest };
      }),
    );
    for (const { under, box, changedOutside, darkenedShare, brightest } of results) {
      assert.equal(changedOutside, 0, `under ${under}: pixels outside the card changed`);
      // 4% from the bottom-left corner, 16% of the shorter side high.
      assert.deepEqual([box.x, box.y + box.height, box.height], [9, 231, 38], `under ${under}`);
      assert.ok(darkenedShare > 0.6, `under ${under}: ${darkenedShare} of the band darkened to 40%`);
      assert.ok(brightest >= 240, `under ${under}: the text's brightest is ${brightest}`);
    }
  });

  // Each script drawn as letters, not as empty boxes: two different names
  // of as many characters in a script give different pixels (boxes would
  // be alike).
  test('names in other scripts are drawn', async () => {
    const pairs = [
      ['Песня', 'Група'],
      ['音楽の旅', '夜の歌声'],
      ['أغنية', 'قصيدة'],
      ['노래하는', '밤하늘의'],
      ['歌曲之夜', '音乐旅程'],
      ['गीत', 'राग'],
    ];
    const drawn = await inPage(
      (card, pairs) =>
        pairs.map((pair) =>
          pair.map((text) => {
            const title = new card.TitleCard({ title: text, artist: '', cover: null }, 320, 180);
            const frame = title.over(new Uint8Array(320 * 180 * 4));
            let lit = 0;
            let sum = 0;
            for (let i = 0; i < frame.length; i += 4) {
              lit += frame[i] > 128;
              sum = (sum * 31 + frame[i]) % 1000000007;
            }
            return { lit, sum };
          }),
        ),
      pairs,
    );
    drawn.forEach(([a, b], i) => {
      assert.ok(a.lit > 20 && b.lit > 20, `${pairs[i]}: ${a.lit} and ${b.lit} pixels of text`);
      assert.notEqual(a.sum, b.sum, `${pairs[i]}: drawn alike, as boxes`);
    });
  });

  test('a name too long for two lines ends in "…" within the frame', async () => {
    const { lines, box } = await inPage((card) => {
      const title = new card.TitleCard({ title: 'A very long name '.repeat(20), artist: '', cover: null }, 320, 180);
      return { lines: title.layout.title.map((line) => line.text), box: title.box };
    });
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^A very long name.*[^ …]$/);
    assert.match(lines[1], /[^ ]…$/);
    assert.ok(box.x + box.width <= 320 - 7, `the card ends at ${box.x + box.width}`);
  });

  // In the browser's fonts, as in the program's: shrunk or wrapped, not cut.
  test('a title of 35 characters is kept whole on wide, square and upright frames', async () => {
    const title = 'The Long and Winding Road to Nowhere';
    const shown = await inPage(
      (card, title) =>
        [
          [1920, 1080],
          [1080, 1080],
          [1080, 1920],
        ].map(([width, height]) =>
          new card.TitleCard({ title, artist: '', cover: null }, width, height).layout.title
            .map((line) => line.text)
            .join(' '),
        ),
      title,
    );
    assert.deepEqual(shown, [title, title, title]);
  });
});

// The rules the program's card follows too: every case of the shared table
// (tests/support/title_card_cases.txt), each character 3/5 of the size wide.
describe("the card's layout", () => {
  test('every case of the shared table is laid out as the program lays it out', async () => {
    const table = await readFile(path.join(repoDir, 'tests', 'support', 'title_card_cases.txt'), 'utf8');
    const cases = [];
    for (const line of table.split('\n')) {
      if (!line || line.startsWith('#')) continue;
      const [key, value] = [line.split(' ', 1)[0], line.slice(line.indexOf(' ') + 1)];
      if (key === 'case') cases.push({ name: value, title: '', artist: '', expected: [] });
      else if (key === 'frame') {
        const [width, height] = value.split(' ')[0].split('x').map(Number);
        Object.assign(cases.at(-1), { width, height, hasCover: value.endsWith(' cover') });
      } else if (key === 'title' || key === 'artist') cases.at(-1)[key] = value;
      else cases.at(-1).expected.push(line);
    }
    const measure = (text, pixels) => ([...text].length * pixels * 3) / 5;
    for (const { name, width, height, hasCover, title, artist, expected } of cases) {
      const layout = cardLayout(
        { width, height, title: cleanText(title), artist: cleanText(artist), hasCover },
        measure,
      );
      const described = !layout
        ? ['card none']
        : [
            `card ${layout.card.x} ${layout.card.y} ${layout.card.width} ${layout.card.height}`,
            ...(layout.cover
              ? [
                  `cover ${layout.cover.x} ${layout.cover.y} ${layout.cover.width} ${layout.cover.height} ${layout.cover.side}`,
                ]
              : []),
            ...layout.title.map((line) => `line ${line.pixels} ${line.x} ${line.baseline} ${line.text}`),
            ...(layout.artist.text
              ? [`by ${layout.artist.pixels} ${layout.artist.x} ${layout.artist.baseline} ${layout.artist.text}`]
              : []),
            `right ${layout.textRight}`,
          ];
      assert.deepEqual(described, expected, name);
    }
  });
});

describe("the card's choice", () => {
  const resolve = (choice, song = null, name = 'My song.flac') =>
    inPage(
      async (card, { choice, song, name }) => {
        if (choice?.cover?.file) choice.cover.file = `${location.origin}${choice.cover.file}`;
        try {
          const content = await card.resolveCard(choice, song && `${location.origin}${song}`, name);
          return content && { ...content, cover: content.cover && [content.cover.width, content.cover.height] };
        } catch (error) {
          return { error: error.message };
        }
      },
      { choice, song, name },
    );

  test('none of it: no card', async () => {
    assert.equal(
      await resolve({ title: { source: 'none' }, artist: { source: 'none' }, cover: { source: 'none' } }),
      null,
    );
    assert.equal(await resolve(undefined), null);
  });

  test("auto: the tags, else the file's name; given: as given", async () => {
    const auto = { title: { source: 'auto' }, artist: { source: 'auto' }, cover: { source: 'auto' } };
    assert.deepEqual(await resolve(auto, '/fixtures/tagged.flac'), {
      title: 'Песня 歌',
      artist: 'Группа',
      cover: [40, 30],
    });
    assert.deepEqual(await resolve(auto, '/fixtures/song.wav', 'folder/My song.wav'), {
      title: 'My song',
      artist: '',
      cover: null,
    });
    const given = { title: { source: 'given', text: 'Given' }, artist: { source: 'none' }, cover: { source: 'none' } };
    assert.deepEqual(await resolve(given, '/fixtures/tagged.flac'), { title: 'Given', artist: '', cover: null });
  });

  test('a cover file that is no picture, or too large, is refused by name', async () => {
    for (const file of ['not-a-picture.png', 'huge.png', 'missing.png']) {
      const answer = await resolve({
        title: { source: 'none' },
        cover: { source: 'given', file: `/fixtures/${file}` },
      });
      assert.match(
        answer.error ?? '',
        new RegExp(`^${file.replace('.', '\\.')}: not a picture this browser can decode`),
      );
    }
  });
});
