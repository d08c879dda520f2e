// What the browser build's tests share: where the builds are, Node's flags
// for emscripten's glue, playwright-core from web/'s packages, and a static
// server for build/web on 127.0.0.1 that each test file starts and stops.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const wasmBuildDir = process.env.QUILLMERE_WASM_BUILD ?? path.join(repoDir, 'build', 'wasm-release');
export const siteDir = process.env.QUILLMERE_WEB_SITE ?? path.join(repoDir, 'build', 'web');
export const nativeBuildDir = process.env.QUILLMERE_NATIVE_BUILD ?? path.join(repoDir, 'build', 'linux-release');

// Node 20's own fetch would make emscripten's glue fetch the .wasm by URL
// rather than read it from disk.
export const nodeArgs = ['--no-experimental-fetch'];

const requireFromWeb = createRequire(path.join(repoDir, 'web', 'package.json'));
export const { chromium } = requireFromWeb('playwright-core');
