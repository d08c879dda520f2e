// The golden call scripts built with emscripten and run under Node: the
// module as the page links it must draw every committed hash.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { nodeArgs, wasmBuildDir } from './support.mjs';

const run = promisify(execFile);
const runner = path.join(wasmBuildDir, 'tests', 'web', 'golden_node.js');

const { stdout: list } = await run(process.execPath, [...nodeArgs, runner, '--list']);
const scripts = list.split('\n').filter(Boolean);

describe('golden call scripts in wasm', { concurrency: 4 }, () => {
  test('the runner knows the scripts', () => assert.ok(scripts.length > 0));
  for (const name of scripts) {
    test(name, async () => {
      const result = await run(process.execPath, [...nodeArgs, runner, name]).catch((error) => error);
      assert.equal(result.code ?? 0, 0, `${result.stdout}${result.stderr}`);
      assert.match(result.stdout, new RegExp(`^ok ${name}: \\d+ calls`, 'm'));
    });
  }
});
