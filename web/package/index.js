// Quillmere for web pages: the module in WebAssembly with the program's own
// analysis, call pacing, gains and flash limiter, as a library. Nothing
// happens at import: the wasm, the audio worklet and the export worker are
// loaded by the calls that need them, each found beside this file
// (import.meta.url), so the package works from an import map as well as
// through a bundler.
import { decodeTrack } from './src/audio-file.js';
import { UserError } from './src/user-error.js';
import { estimatedBytes } from './src/video-size.js';
import { kSampleRate, Visualiser as Engine } from './src/visualiser.js';

// The package's files: beside this one, each URL written out in full so
// that a bundler sees it and copies the file, unless `given` (the
// `assets` option) names it elsewhere: another host, or data: URLs in a
// page of one file. A module given without its wasm finds the wasm itself
// (beside it, or inside it).
function assetsOf(given = {}) {
  if (given === null || typeof given !== 'object') throw new QuillmereError('assets: not an object of URLs', 'option');
  const url = (name) => {
    const value = given[name];
    if (value === undefined || value === null) return null;
    if (typeof value !== 'string' && !(value instanceof URL)) {
      throw new QuillmereError(`assets.${name}: not a URL`, 'option');
    }
    return String(value);
  };
  const module = url('module');
  return {
    module: module ?? new URL('./quillmere.mjs', import.meta.url).href,
    wasm: url('wasm') ?? (module ? null : new URL('./quillmere.wasm', import.meta.url).href),
    worklet: url('worklet') ?? new URL('./tap-worklet.js', import.meta.url).href,
    worker: url('worker'),
  };
}
const startExportWorker = ({ worker }) =>
  worker
    ? new Worker(worker, { type: 'module', name: 'quillmere-export' })
    : new Worker(new URL('./export-worker.js', import.meta.url), { type: 'module', name: 'quillmere-export' });

const kFits = ['stretch', 'pad', 'cover'];
const kContainers = { mp4: 'video/mp4', webm: 'video/webm' };
const kMaxSide = 8192; // the program's largest frame side
const kMaxCatchUp = 4; // render calls made up in one display frame at most
const kSwitches = 4;
// The most renderVideo holds in memory, by the page's estimate of a video's
// size: past it a browser may fail late or take the machine's memory.
const kMaxVideoBytes = 1 << 30;

// A refusal or a failure, in one line; `code` names its kind:
// 'option' (a value refused, in the program's words), 'source' (audio that
// cannot be read or decoded), 'codec' (no encoder for the container here),
// 'aborted' (the signal fired), 'destroyed', 'failed' (anything else).
export class QuillmereError extends Error {
  constructor(message, code) {
    super(String(message).replace(/\s*\n\s*/g, ' '));
    this.name = 'QuillmereError';
    this.code = code;
  }
}

async function loadEngine({ module, wasm }) {
  try {
    return await Engine.load(module, wasm);
  } catch (error) {
    throw new QuillmereError(`the visualiser did not load: ${error.message ?? error}`, 'failed');
  }
}

// The core's parsers, in the program's words: fps as --fps takes it, gain
// as --gain ('auto', 'passages', 'track' or a number), fit as --fit.
function readOptions(engine, { fps = 30, gain = 'auto', fit = 'stretch', limitFlashes = false } = {}) {
  const parsed = { limitFlashes: Boolean(limitFlashes) };
  try {
    parsed.fps = engine.parseFps(String(fps));
    parsed.gain = engine.parseGain(String(gain));
  } catch (error) {
    if (error instanceof UserError) throw new QuillmereError(error.message, 'option');
    throw error;
  }
  if (!kFits.includes(fit)) throw new QuillmereError(`fit: '${fit}' is not one of stretch, pad, cover`, 'option');
  parsed.fit = fit;
  return parsed;
}

function readSize({ width = 1280, height = 720 } = {}) {
  for (const [name, side] of [
    ['width', width],
    ['height', height],
  ]) {
    if (!Number.isInteger(side) || side < 2 || side > kMaxSide) {
      throw new QuillmereError(`${name}: ${side}: each side must be 2 .. ${kMaxSide} pixels`, 'option');
    }
  }
  return { width, height };
}

function checkSignal(signal) {
  if (signal?.aborted) throw new QuillmereError('aborted', 'aborted');
}

// A source's track: its two channels at 44.1 kHz, read as the page reads
// a song (WAV and FLAC by the page itself, sample for sample as FFmpeg
// reads them; anything else by the browser's decoder).
async function readTrack(source, signal) {
  let name = 'audio';
  let bytes;
  if (typeof AudioBuffer !== 'undefined' && source instanceof AudioBuffer) return bufferTrack(source);
  try {
    if (typeof source === 'string' || source instanceof URL) {
      name = String(source).split('/').pop() || name;
      const response = await fetch(source, { signal });
      if (!response.ok) throw new QuillmereError(`${name}: ${response.status} ${response.statusText}`, 'source');
      bytes = await response.arrayBuffer();
    } else if (typeof Blob !== 'undefined' && source instanceof Blob) {
      name = source.name ?? name;
      bytes = await source.arrayBuffer();
    } else if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
      bytes = ArrayBuffer.isView(source)
        ? source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength)
        : source.slice(0);
    } else {
      throw new QuillmereError('source: not a File, Blob, URL, ArrayBuffer or AudioBuffer', 'option');
    }
    const context = new OfflineAudioContext(2, 1, kSampleRate);
    return await decodeTrack(context, name, bytes);
  } catch (error) {
    if (error instanceof QuillmereError) throw error;
    if (error?.name === 'AbortError') throw new QuillmereError('aborted', 'aborted');
    throw new QuillmereError(error.message ?? String(error), error instanceof UserError ? 'source' : 'failed');
  }
}

// An AudioBuffer's samples as a track, resampled to 44.1 kHz where its rate
// is another.
async function bufferTrack(buffer) {
  let at = buffer;
  if (buffer.sampleRate !== kSampleRate || buffer.numberOfChannels > 2) {
    const frames = Math.ceil((buffer.length * kSampleRate) / buffer.sampleRate);
    const mixer = new OfflineAudioContext(2, frames, kSampleRate);
    const node = new AudioBufferSourceNode(mixer, { buffer });
    node.connect(mixer.destination);
    node.start();
    at = await mixer.startRendering();
  }
  const left = at.getChannelData(0).slice();
  const right = at.numberOfChannels > 1 ? at.getChannelData(1).slice() : left;
  return { name: 'audio', left, right, frames: at.length, exact: false };
}

const gainsOf = (engine, track, { fps, gain }) =>
  gain.fixed !== null ? Float32Array.of(gain.fixed) : engine.trackGains(track, fps, gain.measure);

// Every frame of `source` as `quillmere render --raw-frames` draws it:
// { index, time, pixels }, pixels width x height x 4 bytes in the module's
// order (blue, green, red, unused), valid until the next frame is asked for.
export async function* frames(source, options = {}) {
  const { signal } = options;
  const { width, height } = readSize(options);
  const assets = assetsOf(options.assets);
  checkSignal(signal);
  const engine = await loadEngine(assets);
  const parsed = readOptions(engine, options);
  const track = await readTrack(source, signal);
  const gains = gainsOf(engine, track, parsed);
  engine.init();
  engine.limitFlashes(parsed.limitFlashes);
  engine.startPacing(parsed.fps);
  engine.paceGains(gains);
  // Up to the sample at the next call's position, one call at a time; none
  // once the track ends before it.
  for (let index = 0; ; ++index) {
    checkSignal(signal);
    const to = Math.min(engine.due(), track.frames);
    if (engine.renderTrack(track, to, width, height, parsed.fit) === 0) return;
    yield { index, time: index / parsed.fps, pixels: engine.picture(width, height) };
  }
}

// A video of `source`, as the page's "Make a video" makes it: the frames
// above with the song's sound, H.264 in MP4 (with AAC where the browser
// encodes it, else Opus) or VP9 with Opus in WebM. The video is made in a
// worker and held in memory.
export async function renderVideo(source, options = {}) {
  const { container = 'mp4', signal, onProgress, title = null, artist = null, cover = null } = options;
  if (!(container in kContainers)) throw new QuillmereError(`container: '${container}' is not mp4 or webm`, 'option');
  const { width, height } = readSize(options);
  const assets = assetsOf(options.assets);
  checkSignal(signal);
  const engine = await loadEngine(assets);
  const parsed = readOptions(engine, options);
  const track = await readTrack(source, signal);
  const bytes = estimatedBytes({ width, height, fps: parsed.fps, seconds: track.frames / kSampleRate });
  if (bytes > kMaxVideoBytes) {
    throw new QuillmereError(
      `the video would be about ${Math.round(bytes / 1e6)} MB, more than renderVideo holds in memory (${kMaxVideoBytes / 2 ** 20} MiB): make it smaller, at fewer frames a second, or with the quillmere program`,
      'option',
    );
  }
  const card = cardOf({ title, artist, cover }, source);
  const job = {
    container,
    width,
    height,
    fps: parsed.fps,
    fit: parsed.fit,
    gain: parsed.gain.fixed,
    gainMeasure: parsed.gain.measure,
    limitFlashes: parsed.limitFlashes,
    switches: null,
    title: typeof title === 'string' && title !== 'auto' ? title : null,
    card,
  };
  const worker = startExportWorker(assets);
  try {
    const outcome = await new Promise((resolve) => {
      const abort = () => worker.postMessage({ type: 'cancel' });
      signal?.addEventListener('abort', abort, { once: true });
      worker.onerror = (event) => resolve({ type: 'failed', message: event.message || 'the export worker failed' });
      worker.onmessage = ({ data }) => {
        if (data.type === 'progress') onProgress?.({ frames: data.frames, total: data.total });
        else if (data.type !== 'chunk') {
          signal?.removeEventListener('abort', abort);
          resolve(data);
        }
      };
      const left = track.left.slice();
      const right = track.right === track.left ? left.slice() : track.right.slice();
      worker.postMessage(
        {
          type: 'start',
          moduleUrl: assets.module,
          wasmUrl: assets.wasm,
          job,
          track: { name: track.name, left, right, frames: track.frames },
          stream: false,
        },
        [left.buffer, right.buffer],
      );
    });
    if (outcome.type === 'cancelled') throw new QuillmereError('aborted', 'aborted');
    if (outcome.type === 'failed') {
      throw new QuillmereError(outcome.message, /cannot encode/.test(outcome.message) ? 'codec' : 'failed');
    }
    return new Blob([outcome.data], { type: kContainers[container] });
  } finally {
    worker.terminate();
  }
}

// The title card as the export worker takes it, as render's --title,
// --artist and --cover: 'auto' from the song's tags, other text (or for the
// cover a Blob or a URL) given, null for none.
function cardOf({ title, artist, cover }, source) {
  const choose = (value, key) =>
    value === null || value === undefined
      ? { source: 'none' }
      : value === 'auto'
        ? { source: 'auto' }
        : { source: 'given', [key]: key === 'text' ? String(value) : value };
  const choice = { title: choose(title, 'text'), artist: choose(artist, 'text'), cover: choose(cover, 'file') };
  if (typeof Blob !== 'undefined' && source instanceof Blob) choice.song = source;
  return choice;
}

// The live visualiser on `canvas`, fed by the Web Audio nodes connected to
// it. Options: audioContext (one of the page's own, else one of its own at
// 44.1 kHz), fps, fit, gain ('auto' follows the level as `play` does; a
// number fixes it), limitFlashes, settings (the module's INI text), switches.
export async function createVisualiser(canvas, options = {}) {
  if (!canvas || typeof canvas.getContext !== 'function') {
    throw new QuillmereError('canvas: not a canvas element', 'option');
  }
  const assets = assetsOf(options.assets);
  const engine = await loadEngine(assets);
  const parsed = readOptions(engine, options);
  const context = options.audioContext ?? new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
  if (context.sampleRate !== kSampleRate) {
    throw new QuillmereError(`audioContext: runs at ${context.sampleRate} Hz; the analysis takes 44100`, 'option');
  }
  await context.audioWorklet.addModule(assets.worklet);
  const visualiser = new Visualiser(kToken, { canvas, engine, context, owned: !options.audioContext, parsed });
  if (options.settings !== undefined) visualiser.settings = options.settings;
  else engine.openSwitches(null);
  if (options.switches !== undefined) visualiser.switches = options.switches;
  return visualiser;
}

const kToken = Symbol('quillmere');

export class Visualiser extends EventTarget {
  #canvas;
  #drawing;
  #engine;
  #context;
  #owned;
  #fps;
  #fit;
  #gain;
  #limitFlashes;
  #tap = null;
  #silence = null;
  #inputs = new Set();
  #queue = [];
  #received = 0;
  #pushed = 0;
  #frame = null;
  #index = 0;

  constructor(token, { canvas, engine, context, owned, parsed }) {
    super();
    if (token !== kToken) throw new TypeError('use createVisualiser(canvas, options)');
    this.#canvas = canvas;
    this.#engine = engine;
    this.#context = context;
    this.#owned = owned;
    this.#fps = parsed.fps;
    this.#fit = parsed.fit;
    this.#gain = parsed.gain;
    this.#limitFlashes = parsed.limitFlashes;
    this.#drawing = canvas.getContext('2d', { alpha: false });
    engine.limitFlashes(this.#limitFlashes);
    this.#tap = new AudioWorkletNode(context, 'quillmere-tap', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions: { samples: true },
    });
    this.#tap.port.onmessage = ({ data }) => {
      this.#queue.push(data.samples);
      this.#received = data.counted;
    };
    // The tap must be pulled to run, and is heard by no one: what was
    // connected goes on to wherever it went before.
    this.#silence = new GainNode(context, { gain: 0 });
    this.#tap.connect(this.#silence).connect(context.destination);
    this.#restart();
  }

  get audioContext() {
    return this.#context;
  }

  #live() {
    if (!this.#engine) throw new QuillmereError('this visualiser was destroyed', 'destroyed');
    return this.#engine;
  }

  // A fresh module and pacing: at the start, and when fps or gain change.
  #restart() {
    const engine = this.#live();
    engine.init();
    engine.startPacing(this.#fps);
    if (this.#gain.fixed !== null) engine.paceGains(Float32Array.of(this.#gain.fixed));
    else engine.paceLiveGain();
    this.#pushed = this.#received;
    this.#queue = [];
  }

  connect(node) {
    this.#live();
    node.connect(this.#tap);
    this.#inputs.add(node);
    return this;
  }

  disconnect(node = null) {
    for (const input of node ? [node] : [...this.#inputs]) {
      if (!this.#inputs.delete(input)) continue;
      try {
        input.disconnect(this.#tap);
      } catch {
        // Already disconnected elsewhere.
      }
    }
  }

  start() {
    this.#live();
    if (this.#frame !== null) return;
    if (this.#context.state === 'suspended') this.#context.resume().catch(() => {});
    const loop = () => {
      this.#frame = requestAnimationFrame(loop);
      try {
        this.#render();
      } catch (error) {
        this.stop();
        this.dispatchEvent(new ErrorEvent('error', { error, message: error.message }));
      }
    };
    this.#frame = requestAnimationFrame(loop);
  }

  stop() {
    if (this.#frame !== null) cancelAnimationFrame(this.#frame);
    this.#frame = null;
  }

  get running() {
    return this.#frame !== null;
  }

  // The calls due from the samples heard, the last shown.
  #render() {
    const engine = this.#engine;
    const { width, height } = this.#canvas;
    engine.catchUp(this.#received, kMaxCatchUp);
    let calls = 0;
    for (const block of this.#queue) {
      const count = block.length / 2;
      const from = Math.min(count, Math.max(0, engine.position() - this.#pushed));
      calls += engine.renderSamples(block, from, count, width, height, this.#fit);
      this.#pushed += count;
    }
    this.#queue = [];
    if (calls === 0) return;
    this.#drawing.putImageData(engine.imageData(width, height), 0, 0);
    this.#index = engine.nextCall() - 1;
    this.dispatchEvent(new CustomEvent('frame', { detail: { index: this.#index, time: this.#index / this.#fps } }));
  }

  resize(width, height) {
    const size = readSize({ width, height });
    this.#canvas.width = size.width;
    this.#canvas.height = size.height;
  }

  get fps() {
    return this.#fps;
  }

  get fit() {
    return this.#fit;
  }
  set fit(value) {
    this.#fit = readOptions(this.#live(), { fit: value }).fit;
  }

  // 'auto' (or 'passages' or 'track', which a stream cannot measure ahead:
  // all three follow the level), or the fixed gain.
  get gain() {
    return this.#gain.fixed ?? 'auto';
  }
  set gain(value) {
    this.#gain = readOptions(this.#live(), { gain: value }).gain;
    this.#restart();
  }

  get limitFlashes() {
    return this.#limitFlashes;
  }
  set limitFlashes(on) {
    this.#limitFlashes = Boolean(on);
    this.#live().limitFlashes(this.#limitFlashes);
  }

  // The module's four switches, as booleans.
  get switches() {
    const engine = this.#live();
    return Array.from({ length: kSwitches }, (_, i) => engine.switchValue(i));
  }
  set switches(values) {
    const engine = this.#live();
    if (!Array.isArray(values) || values.length !== kSwitches) {
      throw new QuillmereError(`switches: not an array of ${kSwitches} booleans`, 'option');
    }
    values.forEach((value, i) => {
      if (engine.switchValue(i) !== Boolean(value)) engine.toggleSwitch(i);
    });
  }

  // The module's settings file (INI), as text: one byte a character.
  get settings() {
    return Array.from(this.#live().switchesFile(), (byte) => String.fromCharCode(byte)).join('');
  }
  set settings(text) {
    const bytes = Uint8Array.from(String(text), (c) => c.charCodeAt(0) & 0xff);
    this.#live().openSwitches(bytes);
  }

  // Lets go of everything: the nodes, the worklet's processor, the wasm
  // instance and its memory, an audio context of its own.
  destroy() {
    if (!this.#engine) return;
    this.stop();
    this.disconnect();
    this.#tap.port.onmessage = null;
    this.#tap.port.postMessage('stop');
    this.#tap.disconnect();
    this.#silence.disconnect();
    this.#tap = null;
    this.#silence = null;
    this.#queue = [];
    this.#engine = null;
    if (this.#owned) this.#context.close().catch(() => {});
    this.#context = null;
    this.#drawing = null;
    this.#canvas = null;
  }
}
