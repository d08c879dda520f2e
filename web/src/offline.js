// ?offline: every frame of a file drawn as fast as it can be, as
// `quillmere render --raw-frames` draws them, and their SHA-256 hashes
// published as window.quillmereOffline.
import { createScreen, frames, loadSong, parseOptions } from 'quillmere';

import { assets, showMessage, status, ui } from './page.js';
import { addressOptions, params } from './query.js';
import { Refusal } from './refusal.js';
import { fetchBytes, trackName } from './songs.js';

export async function runOffline() {
  const report = (globalThis.quillmereOffline = { done: false, frames: 0, hashes: [], exact: null, error: null });
  try {
    const options = { ...addressOptions(), size: params.get('size') ?? '1280x720', assets: assets() };
    // Refused in the program's words before the song is fetched.
    const { width, height } = await parseOptions(options);
    const src = params.get('src');
    if (!src) throw new Refusal('offline: name the file with ?src=URL');
    const screen = createScreen(ui.canvas, { draw: options.draw });
    status.screen = screen.drawing;
    status.read = () => Array.from(screen.read());
    const song = await loadSong(await fetchBytes(src), { name: trackName(src) });
    report.exact = song.exact;
    if (params.has('samples')) report.samples = await sha256(interleaved(song.audioBuffer));
    ui.canvas.width = width;
    ui.canvas.height = height;
    document.body.classList.add('offline');
    ui.welcome.hidden = true;
    ui.bar.hidden = true;
    let pixels;
    for await (const frame of frames(song, options)) {
      pixels = frame.pixels;
      report.hashes.push(await sha256(pixels));
      report.frames = frame.index + 1;
    }
    if (pixels) screen.show(pixels, width, height);
  } catch (error) {
    report.error = error.message;
    showMessage(error.message);
  }
  report.done = true;
}

// A song's two channels (mono twice) in one array, left and right in turn,
// as FFmpeg writes f32le.
function interleaved(buffer) {
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(buffer.numberOfChannels > 1 ? 1 : 0);
  const samples = new Float32Array(2 * buffer.length);
  for (let i = 0; i < buffer.length; ++i) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
  }
  return samples;
}

async function sha256(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes.slice());
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}
