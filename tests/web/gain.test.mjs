// The page's ?gain= in the browser against the table of gain texts the program
// and the element are judged by (tests/support/gain_texts.txt), and its
// ?fps= against the program's (fps_texts.txt), ?fit= against the program's
// and the element's (fit_texts.txt): it starts on those they take
// and refuses the others in their words, shown as the page shows its other
// refusals.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser } from './browsers.mjs';
import { repoDir, serve, siteDir } from './support.mjs';

let server;
let browser;

before(async () => {
  server = await serve({ '/': siteDir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A table's cases, { taken, text }, and the words that refuse a text after
// the name of the page's parameter.
async function judgedTexts(file, name) {
  const lines = (await readFile(path.join(repoDir, 'tests', 'support', file), 'utf8')).split('\n');
  let refusal = null;
  const cases = [];
  for (const line of lines) {
    if (line === '' || line.startsWith('#')) continue;
    const space = line.indexOf(' ');
    const [head, rest] = space < 0 ? [line, ''] : [line.slice(0, space), line.slice(space + 1)];
    if (head === 'refusal') refusal = rest;
    else cases.push({ taken: head, text: rest });
  }
  return { cases, refused: (text) => `${name}: ${refusal.replace('{}', text)}` };
}

// Opens the page with ?name=text for each case and checks that it starts on
// those taken and refuses the others in their words, shown as it shows its
// other refusals.
async function startsOrRefusesEach(page, name, cases, refused) {
  for (const { taken, text } of cases) {
    await page.goto(`${server.url}/?${new URLSearchParams({ [name]: text })}`);
    await page.waitForFunction(() => globalThis.quillmere.state !== 'loading');
    // Only these: the rest of what the page says of itself holds the player.
    const { state, error } = await page.evaluate(() => {
      const { state, error } = globalThis.quillmere;
      return { state, error };
    });
    if (taken === 'refused') {
      assert.equal(state, 'failed', `'${text}'`);
      assert.equal(error, refused(text));
      assert.equal(await page.locator('#message').textContent(), refused(text));
    } else {
      assert.equal(state, 'ready', `'${text}': ${error}`);
      assert.equal(error, null, `'${text}'`);
    }
  }
}

// The modes that draw a file say it as they say their own refusals.
async function offlineError(page, query) {
  await page.goto(`${server.url}/?offline&src=/none.wav&${query}`);
  await page.waitForFunction(() => globalThis.quillmereOffline?.done);
  return page.evaluate(() => globalThis.quillmereOffline.error);
}

test('the page takes or refuses every gain text as the program and the element do', async () => {
  const { cases, refused } = await judgedTexts('gain_texts.txt', 'gain');
  assert.ok(cases.length > 0);
  const page = await browser.newPage();
  try {
    await startsOrRefusesEach(page, 'gain', cases, refused);
    assert.equal(await offlineError(page, 'gain=4x'), refused('4x'));
  } finally {
    await page.close();
  }
});

test('the page takes or refuses every fit as the program and the element do, an empty one the default', async () => {
  const { cases, refused } = await judgedTexts('fit_texts.txt', 'fit');
  assert.ok(cases.length > 0);
  const page = await browser.newPage();
  try {
    // The file is read after the fit: a fit taken fails there instead.
    for (const { taken, text } of [...cases, { taken: 'taken:stretch', text: '' }]) {
      const error = await offlineError(page, new URLSearchParams({ fit: text }).toString());
      if (taken === 'refused') assert.equal(error, refused(text));
      else assert.ok(!error.startsWith('fit:'), `'${text}': ${error}`);
    }
  } finally {
    await page.close();
  }
});

test('the page takes or refuses every rate as the program does, an empty one the default', async () => {
  const { cases, refused } = await judgedTexts('fps_texts.txt', 'fps');
  assert.ok(cases.length > 0);
  const page = await browser.newPage();
  try {
    await startsOrRefusesEach(page, 'fps', [...cases, { taken: 'taken:30', text: '' }], refused);
    assert.equal(await offlineError(page, 'fps=500'), refused('500'));
  } finally {
    await page.close();
  }
});

// Times, as the program reads --start and --duration (time_texts.txt):
// the whole table through the core's parser in the page's C interface,
// and the address's start and duration through the page's own reading.
test('the page takes or refuses every time as the program does', async () => {
  const { cases, refused } = await judgedTexts('time_texts.txt', 'start');
  assert.ok(cases.length > 0);
  const page = await browser.newPage();
  try {
    await page.goto(server.url);
    const read = await page.evaluate(
      async (texts) => {
        const { default: createQuillmere } = await import('/quillmere.mjs');
        const wasm = await createQuillmere();
        return texts.map((text) => {
          const bytes = new TextEncoder().encode(text);
          const pointer = wasm._malloc(bytes.length + 1);
          wasm.HEAPU8.set(bytes, pointer);
          const refusal = wasm._qm_time_parse(pointer, bytes.length);
          wasm._free(pointer);
          return refusal ? `refused ${wasm.UTF8ToString(refusal)}` : `taken:${wasm._qm_time_value()}`;
        });
      },
      cases.map(({ text }) => text),
    );
    cases.forEach(({ taken, text }, i) => {
      const expected = taken === 'refused' ? `refused ${refused(text).slice('start: '.length)}` : taken;
      assert.equal(read[i], expected, `'${text}'`);
    });
    assert.equal(await offlineError(page, 'start=0x10'), refused('0x10'));
    assert.equal(await offlineError(page, 'duration=1:60'), refused('1:60').replace(/^start/, 'duration'));
  } finally {
    await page.close();
  }
});
