// The page's ?gain= in Chromium against the table of gain texts the program
// and the element are judged by (tests/support/gain_texts.txt): it starts on
// those they take and refuses the others in their words, shown as the page
// shows its other refusals.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, repoDir, serve, siteDir } from './support.mjs';

let server;
let browser;

before(async () => {
  server = await serve({ '/': siteDir });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The table's cases, { taken, text }, and the words that refuse a text.
async function gainTexts() {
  const lines = (await readFile(path.join(repoDir, 'tests', 'support', 'gain_texts.txt'), 'utf8')).split('\n');
  let refusal = null;
  const cases = [];
  for (const line of lines) {
    if (line === '' || line.startsWith('#')) continue;
    const space = line.indexOf(' ');
    const [head, rest] = space < 0 ? [line, ''] : [line.slice(0, space), line.slice(space + 1)];
    if (head === 'refusal') refusal = rest;
    else cases.push({ taken: head, text: rest });
  }
  return { cases, refused: (text) => `gain: ${refusal.replace('{}', text)}` };
}

test('the page takes or refuses every gain text as the program and the element do', async () => {
  const { cases, refused } = await gainTexts();
  assert.ok(cases.length > 0);
  const page = await browser.newPage();
  try {
    for (const { taken, text } of cases) {
      await page.goto(`${server.url}/?${new URLSearchParams({ gain: text })}`);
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
    // The modes that draw a file say it as they say their own refusals.
    await page.goto(`${server.url}/?offline&src=/none.wav&gain=4x`);
    await page.waitForFunction(() => globalThis.quillmereOffline?.done);
    assert.equal(await page.evaluate(() => globalThis.quillmereOffline.error), refused('4x'));
  } finally {
    await page.close();
  }
});
