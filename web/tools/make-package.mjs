// Makes the npm package quillmere from the page's engine: web/package's
// index.js bundled (with its engine in web/package/src and what it uses of
// mediabunny) beside the module's ES module and .wasm, the audio worklet
// and the export worker of the built site, its declarations and README,
// and packs it with npm pack as OUT_DIR/quillmere-VERSION.tgz.
//
//   node make-package.mjs PACKAGE_DIR SITE_DIR OUT_DIR VERSION
import { execFile } from 'node:child_process';
import { copyFile, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import { build } from 'esbuild';

const [packageDir, siteDir, outDir, version] = process.argv.slice(2);
if (!version) {
  console.error('usage: make-package.mjs PACKAGE_DIR SITE_DIR OUT_DIR VERSION');
  process.exit(2);
}

const staging = path.join(outDir, 'package');
await rm(staging, { recursive: true, force: true });
await mkdir(staging, { recursive: true });
await build({
  entryPoints: [path.join(packageDir, 'index.js')],
  outfile: path.join(staging, 'index.js'),
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2022',
  legalComments: 'eof',
  logLevel: 'warning',
});
for (const file of ['quillmere.mjs', 'quillmere.wasm', 'tap-worklet.js', 'export-worker.js']) {
  await copyFile(path.join(siteDir, file), path.join(staging, file));
}
for (const file of ['index.d.ts', 'README.md']) {
  await copyFile(path.join(packageDir, file), path.join(staging, file));
}
const manifest = JSON.parse(await readFile(path.join(packageDir, 'package.json'), 'utf8'));
manifest.version = version;
await writeFile(path.join(staging, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
const { stdout } = await promisify(execFile)('npm', ['pack', '--json', '--pack-destination', path.resolve(outDir)], {
  cwd: staging,
});
const [{ filename }] = JSON.parse(stdout);
console.log(`make-package: ${path.join(outDir, filename)}`);
