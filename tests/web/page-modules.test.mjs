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

test("the page's and the engine's modules create nothing at import", async () => {
  const dirs = [path.join(repoDir, 'web', 'src'), path.join(repoDir, 'web', 'package', 'src')];
  const modules = [];
  for (const dir of dirs) {
    const names = (await readdir(dir)).filter((name) => name.endsWith('.js') && !kRunAsLoaded.includes(name));
    modules.push(...names.map((name) => path.join(dir, name)));
  }
  for (const expected of ['page.js', 'visualiser.js']) {
    assert.ok(
      modules.some((file) => path.basename(file) === expected),
      `${expected} among the modules`,
    );
  }
  const before = Object.getOwnPropertyNames(globalThis).sort();
  for (const file of modules) {
    await assert.doesNotReject(import(pathToFileURL(file).href), file);
  }
  assert.deepEqual(Object.getOwnPropertyNames(globalThis).sort(), before, 'nothing published on the global object');
});
