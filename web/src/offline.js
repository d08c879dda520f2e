// ?offline: every frame of a file drawn as fast as it can be, as
// `quillmere render --raw-frames` draws them, and their SHA-256 hashes
// published as window.quillmereOffline.
import { decodeTrack } from '../package/src/audio-file.js';
import { parseFrameSize } from '../package/src/frame-size.js';
import { choices, showMessage, ui } from './page.js';
import { params, readAddress, readClip } from './query.js';
import { fetchBytes, trackName } from './songs.js';
import { UserError } from '../package/src/user-error.js';
import { kSampleRate } from '../package/src/visualiser.js';

export async function runOffline(visualiser) {
  const report = (globalThis.quillmereOffline = { done: false, frames: 0, hashes: [], exact: null, error: null });
  try {
    const { fps, fixedGain, gainMeasure } = readAddress(visualiser);
    const chosen = readClip(visualiser);
    const [width, height] = parseFrameSize(params.get('size') ?? '1280x720');
    const fit = visualiser.parseFit(params.get('fit') || 'stretch');
    const src = params.get('src');
    if (!src) throw new UserError('offline: name the file with ?src=URL');
    // An offline context decodes as an AudioContext does, and needs no
    // sound device.
    const context = new OfflineAudioContext(2, 1, kSampleRate);
    const track = await decodeTrack(context, trackName(src), await fetchBytes(src));
    const clip = visualiser.clip(track, fps, chosen);
    report.exact = track.exact;
    if (params.has('samples')) report.samples = await sha256(interleaved(track));
    const gains = fixedGain !== null ? Float32Array.of(fixedGain) : visualiser.trackGains(track, fps, gainMeasure);
    ui.canvas.width = width;
    ui.canvas.height = height;
    document.body.classList.add('offline');
    ui.welcome.hidden = true;
    ui.bar.hidden = true;
    visualiser.init();
    visualiser.limitFlashes(choices.limitFlashes);
    visualiser.startPacing(fps);
    visualiser.paceGains(gains);
    // The calls before the clip, unseen, as render --start runs them.
    visualiser.warmTrack(track, clip.from);
    let pixels;
    // Up to the sample at the next call's position, so the core makes one
    // call at a time; none once the clip ends before it.
    while (visualiser.renderTrack(track, Math.min(visualiser.due(), clip.end), width, height, fit) > 0) {
      pixels = visualiser.picture(width, height);
      report.hashes.push(await sha256(pixels));
      report.frames = visualiser.nextCall() - clip.warmUp;
    }
    ui.screen.show(visualiser, pixels, width, height);
  } catch (error) {
    report.error = error.message;
    showMessage(error.message);
  }
  report.done = true;
}

// A track's two channels in one array, left and right in turn.
function interleaved({ left, right, frames }) {
  const samples = new Float32Array(2 * frames);
  for (let i = 0; i < frames; ++i) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
  }
  return samples;
}

async function sha256(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes.slice());
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}
