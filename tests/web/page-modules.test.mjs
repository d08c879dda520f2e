// The page's modules, imported where there is no page: Node has no document,
// window, location or WebGL, so a module that touched one at import would
// throw, and one that published itself on the global object at import would
// show up there. Only the page's entry (app.js) and the scripts that run in
// a worker or the audio worklet's scope do anything as they load.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { repoDir } from './support.mjs';

const kRunAsLoaded = ['app.js', 'export-worker.js', 'tap-worklet.js'];

test("the page's modules create nothing at import", async () => {
  const dir = path.join(repoDir, 'web', 'src');
  const modules = (await readdir(dir)).filter((name) => name.endsWith('.js') && !kRunAsLoaded.includes(name));
  assert.ok(modules.includes('page.js'), `${dir}: the page's modules`);
  const before = Object.getOwnPropertyNames(globalThis).sort();
  for (const name of modules) {
    await assert.doesNotReject(import(pathToFileURL(path.join(dir, name)).href), name);
  }
  assert.deepEqual(Object.getOwnPropertyNames(globalThis).sort(), before, 'nothing published on the global object');
});
