// Puts the static site together: the page's files beside the module's ES
// module and .wasm, and quillmere.html, the same page in one self-contained
// file (style, script, worklet, export worker and the module, its .wasm
// inside, all inline), which also works opened straight from disk. The
// page's script and the export worker are each bundled with esbuild from
// their ES modules (each with what it uses of mediabunny: the worker its
// muxers, the page its FLAC demuxer): a worker cannot resolve a package's
// name, and a page opened from disk cannot import a file beside it.
//
// The page's own files are in PAGE_DIR (web/src); the engine it runs, the
// worklet and the export worker among it, is the package's (web/package/src).
//
//   node assemble-site.mjs PAGE_DIR ENGINE_DIR WASM_DIR OUT_DIR
import { copyFile, mkdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { build } from 'esbuild';

const [srcDir, engineDir, wasmDir, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: assemble-site.mjs PAGE_DIR ENGINE_DIR WASM_DIR OUT_DIR');
  process.exit(2);
}

const pageFiles = [
  [srcDir, 'index.html'],
  [srcDir, 'style.css'],
  [engineDir, 'tap-worklet.js'],
];
const bundles = [
  [srcDir, 'app.js'],
  [engineDir, 'export-worker.js'],
];
const moduleFiles = ['quillmere.mjs', 'quillmere.wasm'];

// Built beside the final folder and swapped in whole, so a server never
// shows half a site.
const staging = `${outDir}.new`;
await rm(staging, { recursive: true, force: true });
await mkdir(staging, { recursive: true });
for (const [dir, file] of pageFiles) {
  await copyFile(path.join(dir, file), path.join(staging, file));
}
for (const file of moduleFiles) {
  await copyFile(path.join(wasmDir, file), path.join(staging, file));
}
for (const [dir, out] of bundles) {
  await build({
    entryPoints: [path.join(dir, out)],
    outfile: path.join(staging, out),
    bundle: true,
    format: 'esm',
    target: 'es2022',
    // The page's own code stays readable; the worker is mostly mediabunny.
    minify: out === 'export-worker.js',
    legalComments: 'eof',
    logLevel: 'warning',
  });
}

const read = (dir, file) => readFile(path.join(dir, file), 'utf8');
// Text inside a <script> element must not close it.
const scriptSafe = (text, what) => {
  if (/<\/script/i.test(text)) {
    throw new Error(`${what}: holds "</script", which cannot go inline`);
  }
  return text;
};
const html = await read(srcDir, 'index.html');
// As data: URLs, percent-encoded rather than in base64: the module already
// carries its .wasm in base64, whose letters need no escaping.
const dataUrl = async (dir, file) => `data:text/javascript,${encodeURIComponent(await read(dir, file))}`;
const assets = JSON.stringify({
  module: await dataUrl(wasmDir, 'quillmere-inline.mjs'),
  worklet: await dataUrl(engineDir, 'tap-worklet.js'),
  exporter: await dataUrl(staging, 'export-worker.js'),
});
const style = await read(srcDir, 'style.css');
const app = scriptSafe(await read(staging, 'app.js'), 'app.js');
const single = html
  .replace('<link rel="stylesheet" href="style.css">', () => `<style>\n${style}</style>`)
  .replace(
    /<script type="module" src="app\.js"[^>]*><\/script>/,
    () => `<script>globalThis.QUILLMERE_INLINE = ${assets};</script>\n  <script type="module">\n${app}</script>`,
  );
if (single === html) {
  throw new Error('index.html: found no stylesheet or script to inline');
}
await writeFile(path.join(staging, 'quillmere.html'), single);

await rm(outDir, { recursive: true, force: true });
await rename(staging, outDir);
console.log(
  `assemble-site: ${outDir}: ${[...pageFiles, ...bundles]
    .map(([, file]) => file)
    .concat(moduleFiles, 'quillmere.html')
    .join(' ')}`,
);
