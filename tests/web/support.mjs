// What the browser build's tests share: where the builds are, Node's flags
// for emscripten's glue, playwright-core from web/'s packages, and a static
// server for build/web on 127.0.0.1 that each test file starts and stops.
import { execFile } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const wasmBuildDir = process.env.QUILLMERE_WASM_BUILD ?? path.join(repoDir, 'build', 'wasm-release');
export const siteDir = process.env.QUILLMERE_WEB_SITE ?? path.join(repoDir, 'build', 'web');
export const nativeBuildDir = process.env.QUILLMERE_NATIVE_BUILD ?? path.join(repoDir, 'build', 'linux-release');

// Node 20's own fetch would make emscripten's glue fetch the .wasm by URL
// rather than read it from disk.
export const nodeArgs = ['--no-experimental-fetch'];

const requireFromWeb = createRequire(path.join(repoDir, 'web', 'package.json'));
export const { chromium } = requireFromWeb('playwright-core');

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.wav': 'audio/wav',
  '.txt': 'text/plain; charset=utf-8',
};

// Serves `dirs` (URL prefix -> folder) on 127.0.0.1 at a free port, as any
// static server would; `isolated` adds the headers that make a page
// cross-origin isolated (a finer clock for benchmarks), `anyOrigin` lets
// any page read what it serves (CORS). Returns { url, close }.
export async function serve(dirs, { isolated = false, anyOrigin = false } = {}) {
  const server = http.createServer(async (request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400, { 'Content-Type': 'text/plain' });
      response.end('not a path');
      return;
    }
    // The longest prefix that matches names the folder.
    const prefix = Object.keys(dirs)
      .filter((p) => pathname.startsWith(p))
      .sort((a, b) => b.length - a.length)[0];
    if (prefix !== undefined) {
      const dir = dirs[prefix];
      const file = path.join(dir, pathname.slice(prefix.length) || 'index.html');
      const info = file.startsWith(dir) ? await stat(file).catch(() => null) : null;
      if (!info?.isFile()) {
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('not found');
        return;
      }
      response.writeHead(200, {
        'Content-Type': kTypes[path.extname(file)] ?? 'application/octet-stream',
        'Content-Length': info.size,
        'Cache-Control': 'no-store',
        ...(anyOrigin ? { 'Access-Control-Allow-Origin': '*' } : {}),
        ...(isolated
          ? { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' }
          : {}),
      });
      createReadStream(file).pipe(response);
      return;
    }
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The system Chromium, headless; sound may start without a click.
export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.QUILLMERE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--autoplay-policy=no-user-gesture-required', ...extraArgs],
  });
}

// A WAV file of interleaved samples: 32-bit float (format 3), or integer
// PCM of `bits` (16 by default with float: false), each sample times
// 2^(bits - 1) and held within the format's range, so a sample at or past
// full scale reaches the largest and the smallest value there is.
export function wavBytes(samples, channels, { float = true, bits = float ? 32 : 16 } = {}) {
  const bytesPerSample = bits / 8;
  const data = Buffer.alloc(samples.length * bytesPerSample);
  const top = 2 ** (bits - 1);
  samples.forEach((value, i) => {
    if (float) data.writeFloatLE(value, 4 * i);
    else
      data.writeIntLE(Math.max(-top, Math.min(top - 1, Math.round(value * top))), bytesPerSample * i, bytesPerSample);
  });
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(float ? 3 : 1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * channels * bytesPerSample, 28);
  header.writeUInt16LE(channels * bytesPerSample, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// `seconds` of something like music at 44.1 kHz, the same on every run: a
// bass drum twice a second, a tone in each channel, a little noise. Stereo
// interleaved, or one channel (the left) when mono.
export function musicSamples(seconds, { mono = false } = {}) {
  const frames = Math.round(seconds * 44100);
  const channels = mono ? 1 : 2;
  const samples = new Float32Array(frames * channels);
  let noise = 12345;
  for (let i = 0; i < frames; ++i) {
    const t = i / 44100;
    const sinceBeat = t % 0.5;
    const drum = 0.8 * Math.exp(-sinceBeat * 9) * Math.sin(2 * Math.PI * 55 * sinceBeat);
    noise = (noise * 1103515245 + 12345) % 2147483648;
    const hiss = 0.04 * (noise / 1073741824 - 1);
    samples[channels * i] = drum + 0.2 * Math.sin(2 * Math.PI * 440 * t) + hiss;
    if (!mono) samples[2 * i + 1] = drum + 0.15 * Math.sin(2 * Math.PI * 660 * t) - hiss;
  }
  return samples;
}

// Drops files on the page as a person drags them from a folder: each fetched
// by the page from `url` (a served fixture) and named `name`.
export async function dropFiles(page, files) {
  await page.evaluate(async (files) => {
    const transfer = new DataTransfer();
    for (const { name, url } of files) {
      const blob = await (await fetch(url)).blob();
      transfer.items.add(new File([blob], name, { type: blob.type }));
    }
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer }));
  }, files);
}

// What the page's frames are held to: `quillmere render --raw-frames` of
// `input` into `out` at this size, fps and gain (with the program's default
// fit unless one is named, the flash limiter when asked, and any more of
// render's options in `more`). Returns its frames, each a subarray of
// width * height * 4 bgr0 bytes, and its stderr.
export async function renderRawFrames(
  input,
  out,
  { width, height, fps, gain, fit = null, limitFlashes = false, more = [] },
) {
  const args = ['render', input, '--raw-frames', '-o', out, '--force', '--size', `${width}x${height}`];
  args.push('--fps', String(fps), '--gain', String(gain));
  if (fit) args.push('--fit', fit);
  if (limitFlashes) args.push('--limit-flashes');
  args.push(...more);
  const { stderr } = await promisify(execFile)(path.join(nativeBuildDir, 'quillmere'), args);
  return { frames: splitFrames(await readFile(out), width * height * 4), stderr };
}

// Raw video bytes as its frames, each a subarray; a short tail is no frame.
export function splitFrames(bytes, frameBytes) {
  const frames = [];
  for (let at = 0; at + frameBytes <= bytes.length; at += frameBytes) frames.push(bytes.subarray(at, at + frameBytes));
  return frames;
}
