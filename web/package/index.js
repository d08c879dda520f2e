// Quillmere for web pages: the module in WebAssembly with the program's own
// analysis, call pacing, gains and flash limiter, as a library. Nothing
// happens at import: the wasm, the audio worklet and the export worker are
// loaded by the calls that need them, each found beside this file
// (import.meta.url), so the package works from an import map as well as
// through a bundler.
import { decodeTrack } from './src/audio-file.js';
import { parseFrameSize } from './src/frame-size.js';
import { outputLatencySamples } from './src/output-latency.js';
import { CanvasScreen, GlScreen } from './src/screen.js';
import { UserError } from './src/user-error.js';
import { runExport } from './src/export-run.js';
import { noCodecReason, probeVideoCodecs } from './src/video-codecs.js';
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

const kContainers = { mp4: 'video/mp4', webm: 'video/webm' };
const kMaxSide = 8192; // the program's largest frame side

// The rate the analysis takes: an audio context given to createVisualiser
// runs at it.
export const sampleRate = kSampleRate;
const kMaxCatchUp = 4; // render calls made up in one display frame at most
const kSwitches = 4;
// The most renderVideo holds in memory, by video-size.js's estimate of a
// video's size: past it a browser may fail late or take the machine's memory.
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

// The engine, from the files `options.assets` names (or those beside this
// file).
async function loadEngine(options) {
  const { module, wasm } = assetsOf(options.assets);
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
  refusedAsOption(() => {
    parsed.fps = engine.parseFps(String(fps));
    parsed.gain = engine.parseGain(String(gain));
    parsed.fit = engine.parseFit(String(fit));
  });
  return parsed;
}

// A clip as render's --start and --duration take it, by the core's time
// parser: text ('1:30', '12.5') or seconds. { start, duration } in
// microseconds, duration null for the rest of the song.
function readClip(engine, { start = null, duration = null } = {}) {
  const time = (name, value) => (value === null || value === '' ? null : engine.parseTime(name, String(value)));
  const clip = {};
  refusedAsOption(() => {
    clip.start = time('start', start) ?? 0;
    clip.duration = time('duration', duration);
  });
  if (clip.duration !== null && Math.floor((clip.duration * kSampleRate) / 1e6) <= 0) {
    throw new QuillmereError('duration: must be longer than one sample', 'option');
  }
  return clip;
}

// The frame's size: `size` as the program's --size takes it ('1280x720'),
// else width and height, each side 2 .. 8192 pixels.
function readSize({ size, width = 1280, height = 720 } = {}) {
  if (size !== undefined && size !== null) {
    const [w, h] = refusedAsOption(() => parseFrameSize(String(size)));
    return { width: w, height: h };
  }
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

// What `read` refuses in the program's words, as a refused option.
function refusedAsOption(read) {
  try {
    return read();
  } catch (error) {
    if (error instanceof UserError) throw new QuillmereError(error.message, 'option');
    throw error;
  }
}

// The options frames(), renderVideo() and createVisualiser() take, read as
// they read them, for a caller to refuse a person's text before it fetches
// or decodes anything: { fps, gain ('passages', 'track' or the number), fit,
// start and duration in seconds (duration null: to the end), width, height,
// limitFlashes }.
export async function parseOptions(options = {}) {
  const { width, height } = readSize(options);
  const engine = await loadEngine(options);
  const { fps, gain, fit, limitFlashes } = readOptions(engine, options);
  const { start, duration } = readClip(engine, options);
  return {
    fps,
    gain: gain.fixed ?? gain.measure,
    fit,
    start: start / 1e6,
    duration: duration === null ? null : duration / 1e6,
    width,
    height,
    limitFlashes,
  };
}

function checkSignal(signal) {
  if (signal?.aborted) throw new QuillmereError('aborted', 'aborted');
}

// A song decoded, as frames() and a visualiser's play() take it: its two
// channels at 44.1 kHz, read once. WAV and FLAC are read by the package,
// sample for sample as the program's FFmpeg reads them (`exact`); anything
// else by the browser's decoder.
export class Song {
  constructor(token, track) {
    if (token !== kToken) throw new TypeError('use loadSong(source)');
    songTracks.set(this, track);
    Object.freeze(this);
  }

  // The file's name, as messages name it.
  get name() {
    return songTracks.get(this).name;
  }

  // Sample frames, at 44.1 kHz.
  get length() {
    return songTracks.get(this).frames;
  }

  get duration() {
    return songTracks.get(this).frames / kSampleRate;
  }

  // Whether the samples are the ones the program decodes.
  get exact() {
    return songTracks.get(this).exact;
  }

  // The samples to play or read: two channels (or one, for mono) at 44.1 kHz.
  get audioBuffer() {
    return songTracks.get(this).buffer;
  }
}

const kToken = Symbol('quillmere');
const songTracks = new WeakMap();

// `source` decoded as a Song. `name` names it in messages where the source
// has no name of its own (bytes, an AudioBuffer).
export async function loadSong(source, { name, signal } = {}) {
  checkSignal(signal);
  return new Song(kToken, await readTrack(source, signal, name));
}

// A source's track: its two channels at 44.1 kHz, read as the page reads
// a song (WAV and FLAC by the page itself, sample for sample as FFmpeg
// reads them; anything else by the browser's decoder).
async function readTrack(source, signal, given = undefined) {
  if (source instanceof Song) return songTracks.get(source);
  let name = given ?? 'audio';
  let bytes;
  if (typeof AudioBuffer !== 'undefined' && source instanceof AudioBuffer) return bufferTrack(source, name);
  try {
    if (typeof source === 'string' || source instanceof URL) {
      name = given ?? (String(source).split('/').pop() || name);
      const response = await fetch(source, { signal });
      if (!response.ok) throw new QuillmereError(`${name}: ${response.status} ${response.statusText}`, 'source');
      bytes = await response.arrayBuffer();
    } else if (typeof Blob !== 'undefined' && source instanceof Blob) {
      name = given ?? source.name ?? name;
      bytes = await source.arrayBuffer();
    } else if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
      bytes = ArrayBuffer.isView(source)
        ? source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength)
        : source.slice(0);
    } else {
      throw new QuillmereError('source: not a Song, File, Blob, URL, ArrayBuffer or AudioBuffer', 'option');
    }
    return await decodeTrack(null, name, bytes);
  } catch (error) {
    if (error instanceof QuillmereError) throw error;
    if (error?.name === 'AbortError') throw new QuillmereError('aborted', 'aborted');
    throw new QuillmereError(error.message ?? String(error), error instanceof UserError ? 'source' : 'failed');
  }
}

// An AudioBuffer's samples as a track, resampled to 44.1 kHz where its rate
// is another.
async function bufferTrack(buffer, name) {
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
  return { name, buffer: at, left, right, frames: at.length, exact: false };
}

const gainsOf = (engine, track, { fps, gain }) =>
  gain.fixed !== null ? Float32Array.of(gain.fixed) : engine.trackGains(track, fps, gain.measure);

// Every frame of `source` as `quillmere render --raw-frames` draws it:
// { index, time, pixels }, pixels width x height x 4 bytes in the module's
// order (blue, green, red, unused), valid until the next frame is asked for.
// With start or duration, the clip render's --start and --duration make:
// the calls before it run unseen, so its first frame is the one the whole
// song shows there; index counts the frames given, time is the song's.
export async function* frames(source, options = {}) {
  const { signal } = options;
  const { width, height } = readSize(options);
  checkSignal(signal);
  const engine = await loadEngine(options);
  const parsed = readOptions(engine, options);
  const chosen = readClip(engine, options);
  const track = await readTrack(source, signal);
  // Measured over the whole song, as render measures a clip's gains.
  const gains = gainsOf(engine, track, parsed);
  const clip = refusedAsOption(() => engine.clip(track, parsed.fps, chosen));
  engine.init();
  engine.limitFlashes(parsed.limitFlashes);
  engine.startPacing(parsed.fps);
  engine.paceGains(gains);
  engine.warmTrack(track, clip.from);
  // Up to the sample at the next call's position, one call at a time; none
  // once the clip ends before it.
  for (let index = 0; ; ++index) {
    checkSignal(signal);
    const to = Math.min(engine.due(), clip.end);
    if (engine.renderTrack(track, to, width, height, parsed.fit) === 0) return;
    yield { index, time: (clip.warmUp + index) / parsed.fps, pixels: engine.picture(width, height) };
  }
}

// A screen on `canvas` for frames a caller holds (frames()'s pixels):
// draw 'auto' (WebGL 2 on a GPU, else a 2D canvas), 'webgl' or '2d'.
export function createScreen(canvas, { draw = 'auto' } = {}) {
  const screen = openScreen(canvas, draw);
  return Object.freeze({
    drawing: screen instanceof GlScreen ? 'webgl2' : '2d',
    // pixels: width x height x 4 bytes in the module's order.
    show: (pixels, width, height) => screen.show(null, pixels, width, height),
    // What the canvas shows, as RGBA rows from the top.
    read: () => new Uint8Array(screen.read().buffer),
  });
}

const kDraws = ['auto', 'webgl', '2d'];

function openScreen(canvas, draw) {
  if (!canvas || typeof canvas.getContext !== 'function') {
    throw new QuillmereError('canvas: not a canvas element', 'option');
  }
  if (!kDraws.includes(draw)) throw new QuillmereError(`draw: '${draw}' is not one of auto, webgl, 2d`, 'option');
  return (draw !== '2d' && GlScreen.create(canvas, { insist: draw === 'webgl' })) || new CanvasScreen(canvas);
}

// --- Videos ------------------------------------------------------------------

// A video's frame size, as readSize reads it, with even sides, as H.264
// and VP9 take their frames.
function readVideoSize(options) {
  const { width, height } = readSize(options);
  if (width % 2 || height % 2) {
    throw new QuillmereError(`size: ${width}x${height}: a video's sides must be even numbers of pixels`, 'option');
  }
  return { width, height };
}

// The container as render's --format reads it, of the two a browser makes.
function readContainer(engine, container) {
  const text = String(container);
  refusedAsOption(() => engine.parseContainer('container', text));
  if (!(text in kContainers)) {
    throw new QuillmereError(
      `container: ${text} is made by the quillmere program; in a browser, mp4 or webm`,
      'option',
    );
  }
  return text;
}

// The module's settings file for the video: `settings` (its INI text, one
// byte a character) and then `switches` (four booleans) over it; without
// either, the module's defaults.
function readSettings(engine, { settings, switches }) {
  engine.openSwitches(settings === undefined || settings === null ? null : textBytes(settings));
  if (switches !== undefined && switches !== null) {
    if (!Array.isArray(switches) || switches.length !== kSwitches) {
      throw new QuillmereError(`switches: not an array of ${kSwitches} booleans`, 'option');
    }
    switches.forEach((value, i) => {
      if (engine.switchValue(i) !== Boolean(value)) engine.toggleSwitch(i);
    });
  }
  return engine.switchesFile();
}

const textBytes = (text) => Uint8Array.from(String(text), (c) => c.charCodeAt(0) & 0xff);

// What renderVideo is to make, read and checked before any frame: the
// engine that read the options, the job the export worker takes, the
// track (with its samples when `samples`; only its name and length
// otherwise; none without a source) and the plan planVideo gives.
async function prepareVideo(source, options, { samples }) {
  const { signal } = options;
  const { width, height } = readVideoSize(options);
  const assets = assetsOf(options.assets);
  checkSignal(signal);
  const engine = await loadEngine(options);
  const container = readContainer(engine, options.container ?? 'mp4');
  const parsed = readOptions(engine, options);
  const quality = refusedAsOption(() => engine.parseQuality(String(options.quality ?? 'publish')));
  const clip = readClip(engine, options);
  const settings = readSettings(engine, options);
  const bytesPerSecond = estimatedBytes({ width, height, fps: parsed.fps, seconds: 1, quality });
  const plan = { frames: null, seconds: null, bytes: null, bytesPerSecond, video: null, audio: null };
  let track = null;
  if (source !== null && source !== undefined) {
    const name = options.name ?? undefined;
    track = samples ? await readTrack(source, signal, name) : await readLength(source, signal, name);
    const { calls } = refusedAsOption(() => engine.clip(track, parsed.fps, clip));
    plan.frames = calls;
    plan.seconds = calls / parsed.fps;
    plan.bytes = estimatedBytes({ width, height, fps: parsed.fps, seconds: plan.seconds, quality });
    if (!options.output && plan.bytes > kMaxVideoBytes) {
      throw new QuillmereError(
        `the video would be about ${Math.round(plan.bytes / 1e6)} MB, more than is kept in memory (${kMaxVideoBytes / 2 ** 20} MiB): make it smaller, at fewer frames a second, or with the quillmere program`,
        'option',
      );
    }
  }
  const codecs = (await probeVideoCodecs(width, height))[container];
  if (!codecs) throw new QuillmereError(noCodecReason(container, width, height), 'codec');
  Object.assign(plan, codecs);
  const { title = null, artist = null, cover = null } = options;
  const job = {
    container,
    width,
    height,
    fps: parsed.fps,
    fit: parsed.fit,
    gain: parsed.gain.fixed,
    gainMeasure: parsed.gain.measure,
    limitFlashes: parsed.limitFlashes,
    quality,
    switches: settings,
    clip,
    title: typeof title === 'string' && title !== 'auto' ? title : (track?.name ?? null),
    card: cardOf({ title, artist, cover }, options.tagsFrom ?? source),
  };
  return { job, track, plan, assets };
}

// A source's name and length alone, where that is all that is asked: an
// AudioBuffer's without copying its samples.
async function readLength(source, signal, name) {
  if (typeof AudioBuffer !== 'undefined' && source instanceof AudioBuffer) {
    return { name: name ?? 'audio', frames: Math.ceil((source.length * kSampleRate) / source.sampleRate) };
  }
  const track = await readTrack(source, signal, name);
  return { name: track.name, frames: track.frames };
}

// What a browser's encoders make here at width x height (WebCodecs):
// { webCodecs, mp4, webm }, each container { video, audio } or null.
export async function videoCodecs(options = {}) {
  const { width, height } = readVideoSize(options);
  return probeVideoCodecs(width, height);
}

// What renderVideo(source, options) would make, or its refusal, found
// before any frame: { frames, seconds, bytes (the estimate), bytesPerSecond,
// video, audio }. Without a source, the options alone are checked.
export async function planVideo(source, options = {}) {
  return (await prepareVideo(source, options, { samples: false })).plan;
}

// A video of `source`, as the page's "Make a video" makes it: the frames
// above with the song's sound, H.264 in MP4 (with AAC where the browser
// encodes it, else Opus) or VP9 with Opus in WebM, made in a worker.
// Written to `output` as it is made where one is given, else held in
// memory as the Blob returned.
export async function renderVideo(source, options = {}) {
  const { signal, onProgress, output } = options;
  if (output !== undefined && output !== null && typeof output?.getWriter !== 'function') {
    throw new QuillmereError('output: not a WritableStream', 'option');
  }
  const { job, track, assets } = await prepareVideo(source, options, { samples: true });
  if (!track) throw new QuillmereError('source: none given', 'option');
  checkSignal(signal);
  const left = track.left.slice();
  const right = track.right === track.left ? null : track.right.slice();
  const outcome = await runExport(startExportWorker(assets), {
    message: {
      type: 'start',
      moduleUrl: assets.module,
      wasmUrl: assets.wasm,
      job,
      track: { name: track.name, left, right, frames: track.frames },
    },
    transfer: right ? [left.buffer, right.buffer] : [left.buffer],
    output,
    signal,
    onProgress,
    fps: job.fps,
  });
  if (outcome.type === 'cancelled') throw new QuillmereError('aborted', 'aborted');
  if (outcome.type === 'failed') {
    throw new QuillmereError(outcome.message, /cannot encode/.test(outcome.message) ? 'codec' : 'failed');
  }
  const report = { frames: outcome.frames, flashes: outcome.flashes };
  if (output) return { ...report, bytes: outcome.bytes };
  const blob = new Blob([outcome.data], { type: kContainers[job.container] });
  return Object.defineProperties(blob, {
    frames: { value: report.frames, enumerable: true },
    flashes: { value: report.flashes, enumerable: true },
  });
}

// The title card as the export worker takes it, as render's --title,
// --artist and --cover: 'auto' from the tags of `song` (the source, or
// the file tagsFrom names), other text (or for the cover a Blob or a URL)
// given, null for none.
function cardOf({ title, artist, cover }, song) {
  const choose = (value, key) =>
    value === null || value === undefined
      ? { source: 'none' }
      : value === 'auto'
        ? { source: 'auto' }
        : { source: 'given', [key]: key === 'text' ? String(value) : value instanceof URL ? value.href : value };
  const choice = { title: choose(title, 'text'), artist: choose(artist, 'text'), cover: choose(cover, 'file') };
  if (typeof Blob !== 'undefined' && song instanceof Blob) choice.song = song;
  else if (typeof song === 'string' || song instanceof URL) choice.song = new URL(song, location.href).href;
  return choice;
}

// The live visualiser on `canvas`, fed by the Web Audio nodes connected to
// it or by a song it plays. Options: audioContext (one of the page's own,
// else one of its own at 44.1 kHz, made when it is first asked for or
// needed, since a context opens the browser's sound output), fps, fit,
// gain ('auto' follows the level of what is connected as `play --capture`
// does, and the passages of a song played, measured ahead as `play` does;
// 'track' one gain for a song; a number fixes it), limitFlashes, settings
// (the module's INI text), switches, draw ('auto': WebGL 2 on a GPU, else a
// 2D canvas; 'webgl', '2d'), assets.
export async function createVisualiser(canvas, options = {}) {
  const screen = openScreen(canvas, options.draw ?? 'auto');
  const engine = await loadEngine(options);
  const parsed = readOptions(engine, options);
  const context = options.audioContext ?? null;
  if (context && context.sampleRate !== kSampleRate) {
    throw new QuillmereError(`audioContext: runs at ${context.sampleRate} Hz; the analysis takes 44100`, 'option');
  }
  const visualiser = new Visualiser(kToken, {
    canvas,
    screen,
    engine,
    context,
    worklet: assetsOf(options.assets).worklet,
    parsed,
    load: () => loadEngine(options),
  });
  if (context) await visualiser.audioReady();
  visualiser.settings = options.settings ?? null;
  if (options.switches !== undefined) visualiser.switches = options.switches;
  return visualiser;
}

// The tap on the audio graph (tap-worklet.js): with `samples`, it sends what
// it hears; without, it counts it.
const newTap = (context, samples) =>
  new AudioWorkletNode(context, 'quillmere-tap', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    channelCount: 2,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    processorOptions: { samples },
  });

function releaseTap(tap) {
  // Lets go of the port and the processor, so both can be collected.
  tap.port.onmessage = null;
  tap.port.postMessage('stop');
  tap.disconnect();
}

const latin1 = (bytes) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');

export class Visualiser extends EventTarget {
  #canvas;
  #screen;
  #engine;
  #load;
  #context;
  #owned;
  #worklet;
  #graph = null;
  #fps;
  #fit;
  #gain;
  #limitFlashes;
  #frame = null;
  #index = -1;
  // What is connected, sent by a tap that is heard by no one.
  #tap = null;
  #silence = null;
  #inputs = new Set();
  #queue = [];
  #received = 0;
  #pushed = 0;
  #streamStart = 0;
  // A song played (its track, the samples), each call's gain, and the run
  // from the last seek (its source, its counting tap, and the sample it
  // started at).
  #song = null;
  #track = null;
  #songGains = null;
  #run = null;
  #seeks = 0;
  #paused = false;
  #target = 0;

  constructor(token, { canvas, screen, engine, context, worklet, parsed, load }) {
    super();
    if (token !== kToken) throw new TypeError('use createVisualiser(canvas, options)');
    this.#canvas = canvas;
    this.#screen = screen;
    this.#engine = engine;
    this.#load = load;
    this.#context = context;
    this.#owned = !context;
    this.#worklet = worklet;
    this.#fps = parsed.fps;
    this.#fit = parsed.fit;
    this.#gain = parsed.gain;
    this.#limitFlashes = parsed.limitFlashes;
    engine.limitFlashes(this.#limitFlashes);
    this.#restart();
  }

  // The audio context the visualiser taps and plays in: the one given, or
  // its own, made now if not before.
  get audioContext() {
    this.audioReady().catch((error) => this.#fail(error));
    return this.#context;
  }

  // Resolves once the audio worklet is loaded and the tap on what is
  // connected is in the graph.
  audioReady() {
    this.#live();
    this.#context ??= new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
    this.#graph ??= this.#context.audioWorklet.addModule(this.#worklet).then(() => this.#makeTap());
    return this.#graph;
  }

  #makeTap() {
    if (!this.#engine) return;
    const context = this.#context;
    this.#tap = newTap(context, true);
    this.#tap.port.onmessage = ({ data }) => {
      this.#queue.push(data.samples);
      this.#received = data.counted;
    };
    // The tap must be pulled to run, and is heard by no one: what was
    // connected goes on to wherever it went before.
    this.#silence = new GainNode(context, { gain: 0 });
    this.#tap.connect(this.#silence).connect(context.destination);
    for (const node of this.#inputs) node.connect(this.#tap);
  }

  #fail(error) {
    this.dispatchEvent(new ErrorEvent('error', { error, message: error?.message ?? String(error) }));
  }

  // 'webgl2' or '2d': how the picture reaches the canvas.
  get drawing() {
    return this.#screen instanceof GlScreen ? 'webgl2' : '2d';
  }

  #live() {
    if (!this.#engine) throw new QuillmereError('this visualiser was destroyed', 'destroyed');
    return this.#engine;
  }

  // A fresh module and pacing for what is connected: at the start, when
  // fps or gain change, and when a song gives way to it.
  #restart() {
    const engine = this.#live();
    engine.init();
    engine.startPacing(this.#fps);
    if (this.#gain.fixed !== null) engine.paceGains(Float32Array.of(this.#gain.fixed));
    else engine.paceLiveGain();
    this.#pushed = this.#received;
    this.#streamStart = this.#received;
    this.#queue = [];
  }

  // Taps `node` (of audioContext), at once or as soon as the worklet is
  // loaded; a song playing stops. What it plays is heard as before.
  connect(node) {
    this.#live();
    if (this.#track) {
      this.#endSong();
      this.#restart();
    }
    this.#inputs.add(node);
    if (this.#tap) node.connect(this.#tap);
    else this.audioReady().catch((error) => this.#fail(error));
    return this;
  }

  disconnect(node = null) {
    for (const input of node ? [node] : [...this.#inputs]) {
      if (!this.#inputs.delete(input) || !this.#tap) continue;
      try {
        input.disconnect(this.#tap);
      } catch {
        // Already disconnected elsewhere.
      }
    }
  }

  // --- A song ----------------------------------------------------------------

  // Plays `song` (loadSong's) from `at` seconds to the audio context's
  // destination, in place of what is connected; its gains are measured
  // ahead over the whole song, as `play` measures them. Resolves once the
  // first picture is shown. The visualiser dispatches `ended` when the song
  // has played out.
  async play(song, { at = 0 } = {}) {
    const engine = this.#live();
    if (!(song instanceof Song)) throw new QuillmereError('song: not a Song from loadSong', 'option');
    this.disconnect();
    this.#endSong();
    const track = songTracks.get(song);
    this.#track = track;
    this.#song = song;
    this.#songGains = gainsOf(engine, track, { fps: this.#fps, gain: this.#gain });
    // Played, not paused (a browser may hold the sound back until the
    // person first clicks the page: the promise waits for that).
    this.#paused = false;
    this.audioReady().then(() => this.#context.resume().catch(() => {}));
    await this.seek(at);
  }

  // The song playing (the one chosen, while a seek loads), or null.
  get song() {
    return this.#song;
  }

  // Plays the song from the render call at `time` seconds (within the
  // song), as `play` seeks: a fresh module (a wasm instance holds the
  // module's one state, its random generator's included, which Init leaves
  // as it is) runs over every call before it on a canvas of one pixel (its
  // state does not depend on the canvas, and one pixel costs next to
  // nothing to present), so the picture after a seek is the one a run from
  // the start shows at that call, as `render` draws it. Shown at once,
  // paused or not. The latest seek wins: resolves true once shown, false
  // when another seek, song or input came first.
  async seek(time) {
    const track = this.#track;
    if (!track) return false;
    const seek = ++this.#seeks;
    const fps = this.#fps;
    // The last call is the last with a sample at its position.
    const last = this.#live().callsIn(track.frames, fps) - 1;
    const call = Math.max(0, Math.min(Math.floor(Number(time) * fps + 1e-6) || 0, last));
    this.#target = call;
    this.#stopRun();
    const [engine] = await Promise.all([this.#load(), this.audioReady()]);
    if (seek !== this.#seeks || this.#track !== track || !this.#engine) return false;
    engine.openSwitches(this.#engine.switchesFile(), this.#storeSettings);
    engine.limitFlashes(this.#limitFlashes);
    this.#engine = engine;
    const context = this.#context;
    const run = { tap: newTap(context, false), counted: 0, start: 0, source: null };
    run.tap.port.onmessage = ({ data }) => (run.counted = data.counted);
    run.source = new AudioBufferSourceNode(context, { buffer: track.buffer });
    run.source.connect(run.tap).connect(context.destination);
    run.source.onended = () => {
      if (this.#run !== run) return;
      this.#endSong();
      this.dispatchEvent(new Event('ended'));
    };
    this.#run = run;
    engine.init();
    engine.startPacing(fps);
    engine.paceGains(this.#songGains);
    // The calls before `call` fall due as the samples before its position
    // come in.
    run.start = engine.framePosition(call, fps);
    engine.warmTrack(track, run.start);
    run.source.start(0, run.start / kSampleRate);
    // Call `call` itself, at once.
    this.#show(this.#renderSong(engine.due()));
    return true;
  }

  // Suspends the audio context, and with it the song and the pictures;
  // resume() goes on. No picture follows pause() while the context is
  // still on its way to suspended (Firefox's takes a moment), so the one
  // on show is the one a seek from here counts from.
  async pause() {
    this.#live();
    this.#paused = true;
    await this.#context?.suspend();
  }

  async resume() {
    this.#live();
    this.#paused = false;
    await this.#context?.resume();
  }

  // Whether pause() holds it, or the audio context is not running (not yet
  // started, or suspended by its page).
  get paused() {
    return this.#paused || this.#context?.state !== 'running';
  }

  // Seconds heard: of the song (while a seek loads, where it lands), or of
  // what is connected since it was.
  get currentTime() {
    if (!this.#track) return (this.#received - this.#streamStart) / kSampleRate;
    if (!this.#run) return this.#engine.framePosition(this.#target, this.#fps) / kSampleRate;
    return Math.min(this.#heard(), this.#track.frames) / kSampleRate;
  }

  // The song let go; what is connected is shown again.
  stopSong() {
    if (!this.#track) return;
    this.#endSong();
    this.#restart();
  }

  #endSong() {
    this.#stopRun();
    ++this.#seeks;
    this.#track = null;
    this.#song = null;
    this.#songGains = null;
  }

  #stopRun() {
    const run = this.#run;
    this.#run = null;
    if (!run) return;
    run.source.onended = null;
    run.source.stop();
    run.source.disconnect();
    releaseTap(run.tap);
  }

  // The song's samples heard: the tap is ahead of the speakers by the
  // output's latency.
  #heard() {
    return this.#run.start + Math.max(0, this.#run.counted - outputLatencySamples(this.#context, kSampleRate));
  }

  #renderSong(samples) {
    const { width, height } = this.#canvas;
    const track = this.#track;
    return this.#engine.renderTrack(track, Math.min(samples, track.frames), width, height, this.#fit);
  }

  // --- Drawing ---------------------------------------------------------------

  start() {
    this.#live();
    if (this.#frame !== null) return;
    if (!this.#paused && this.#context?.state === 'suspended') this.#context.resume().catch(() => {});
    const loop = () => {
      this.#frame = requestAnimationFrame(loop);
      try {
        this.#render();
      } catch (error) {
        this.stop();
        this.#fail(error);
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

  // Once a display frame: the calls due from the samples heard, the last
  // shown; far behind (the page was hidden), only the last few.
  #render() {
    const engine = this.#engine;
    if (this.#track) {
      if (!this.#run || this.paused) return;
      const heard = Math.min(this.#heard(), this.#track.frames);
      engine.catchUp(heard, kMaxCatchUp);
      this.#show(this.#renderSong(heard));
      return;
    }
    const { width, height } = this.#canvas;
    engine.catchUp(this.#received, kMaxCatchUp);
    let calls = 0;
    for (const block of this.#queue) {
      const count = block.length / 2;
      // What the catching up passed over is not pushed.
      const from = Math.min(count, Math.max(0, engine.position() - this.#pushed));
      calls += engine.renderSamples(block, from, count, width, height, this.#fit);
      this.#pushed += count;
    }
    this.#queue = [];
    this.#show(calls);
  }

  // After `calls` calls were made: shows the last.
  #show(calls) {
    if (calls === 0) return;
    const engine = this.#engine;
    const { width, height } = this.#canvas;
    this.#screen.show(engine, engine.picture(width, height), width, height);
    this.#index = engine.nextCall() - 1;
    this.dispatchEvent(
      new CustomEvent('frame', { detail: { index: this.#index, time: this.#index / this.#fps, calls } }),
    );
  }

  // The canvas's size; the last picture stays, scaled, until the next call
  // draws one of the new size.
  resize(width, height) {
    const size = readSize({ width, height });
    this.#screen.keep?.();
    this.#canvas.width = size.width;
    this.#canvas.height = size.height;
    this.#screen.redraw();
  }

  // What the canvas shows, as RGBA rows from the top.
  readPixels() {
    this.#live();
    return new Uint8Array(this.#screen.read().buffer);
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

  // The fixed gain, 'passages' ('auto') or 'track'. Setting it starts the
  // picture afresh (a song from the call shown).
  get gain() {
    return this.#gain.fixed ?? this.#gain.measure;
  }
  set gain(value) {
    const engine = this.#live();
    this.#gain = readOptions(engine, { gain: value }).gain;
    if (!this.#track) {
      this.#restart();
      return;
    }
    this.#songGains = gainsOf(engine, this.#track, { fps: this.#fps, gain: this.#gain });
    this.seek(Math.max(0, this.#index) / this.#fps).catch((error) => this.#fail(error));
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

  // The module's settings file (INI), as text: one byte a character. The
  // module writes it as its switches change, and the visualiser then
  // dispatches `settings` ({ detail: { settings } }) for a page to keep it.
  // null: the module's defaults.
  get settings() {
    return latin1(this.#live().switchesFile());
  }
  set settings(text) {
    const bytes = text === null ? null : Uint8Array.from(String(text), (c) => c.charCodeAt(0) & 0xff);
    this.#live().openSwitches(bytes, this.#storeSettings);
  }

  #storeSettings = (bytes) => this.dispatchEvent(new CustomEvent('settings', { detail: { settings: latin1(bytes) } }));

  // Lets go of everything: the nodes, the worklet's processor, the wasm
  // instance and its memory, an audio context of its own.
  destroy() {
    if (!this.#engine) return;
    this.stop();
    this.disconnect();
    this.#endSong();
    if (this.#tap) {
      releaseTap(this.#tap);
      this.#silence.disconnect();
    }
    this.#tap = null;
    this.#silence = null;
    this.#queue = [];
    this.#engine = null;
    this.#load = null;
    if (this.#owned) this.#context?.close().catch(() => {});
    this.#context = null;
    this.#screen = null;
    this.#canvas = null;
  }
}
