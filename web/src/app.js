// The Quillmere page: plays a song (or shows the microphone) through the
// module compiled to WebAssembly, with the program's own analysis and call
// pacing, so a call sees the same samples here as in `quillmere play`.
//
// Query parameters:
//   ?src=URL            play this file at once
//   ?fps=N              render calls a second (default 30, as `play`)
//   ?gain=N|track       a fixed spectrum gain, or one measured for the whole
//                       track, instead of one following its passages
//   ?limit-flashes      the flash limiter on, as `render --limit-flashes`
//                       (the l key and the switches panel turn it too)
//   ?draw=webgl|2d      how the picture reaches the screen (default: WebGL 2
//                       on a GPU, else a 2D canvas)
//   ?offline&src=URL&size=WxH[&fit=pad]
//                       draw every frame of the file as fast as possible, as
//                       `quillmere render --raw-frames` does, and publish
//                       their SHA-256 hashes as window.quillmereOffline;
//                       with &samples, that of the track's samples too
//                       (interleaved 32-bit float, as FFmpeg writes f32le)
//   ?src=URL&export=mp4|webm[&size=WxH][&fps=N][&fit=pad]
//                       make a video of the file at once and save it, as
//                       "Make a video" does; window.quillmereExport says how
//                       it went

import {
  describeProgress,
  kSizes,
  memoryNote,
  parseExportSize,
  songSeconds,
  UsageError,
  VideoExport,
  videoName,
} from './export.js';
import { decodeTrack } from './audio-file.js';
import { CanvasScreen, GlScreen } from './screen.js';
import { UserError } from './user-error.js';
import { kSampleRate, Visualiser } from './visualiser.js';

const kMaxCatchUp = 4; // render calls to make up in one display frame at most
const kMaxFrameSide = 8192; // the program's largest frame side, as ?size takes too
// The settings file's bytes in local storage, in base64: the file may hold
// any bytes (a NUL, text in no encoding), and local storage keeps only
// strings. Pages before kept the file's text under the older key.
const kSettingsKey = 'quillmere.ini.base64';
const kOlderSettingsKey = 'quillmere.ini';
const kSwitchNames = [
  'Resize Image Buffer',
  'Double The Unsized Buffer',
  'Secondary Blending On None Resized Buffer',
  'Secondary Blending On Resized Buffer',
];

// The single-file page carries the module and the worklet as data: URLs,
// which (unlike blob: URLs) a worklet takes even in a page opened from disk.
const inline = globalThis.QUILLMERE_INLINE;
const assetUrl = (name, file) => (inline ? inline[name] : new URL(file, import.meta.url).href);

// Local storage may be switched off (or full); the switches then last as
// long as the page. Returns the file's bytes, or null when none are kept.
function readStorage() {
  try {
    const stored = localStorage.getItem(kSettingsKey);
    if (stored !== null) {
      return Uint8Array.from(atob(stored), (c) => c.charCodeAt(0));
    }
    const older = localStorage.getItem(kOlderSettingsKey);
    return older === null ? null : textBytes(older);
  } catch {
    // switched off, or not base64: the module starts from its defaults
    return null;
  }
}

function writeStorage(bytes) {
  try {
    let binary = '';
    // A chunk at a time: a call takes only so many arguments.
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    }
    localStorage.setItem(kSettingsKey, btoa(binary));
    localStorage.removeItem(kOlderSettingsKey);
  } catch {
    // kept for this visit only
  }
}

// An older page's stored text as the bytes of a file: UTF-8, a NUL as a
// zero byte, and a lone surrogate (which UTF-8 cannot hold, and which
// TextEncoder would turn into U+FFFD) in the three bytes UTF-8's pattern
// gives its code unit, so that it is kept as it was rather than replaced.
function textBytes(text) {
  const encoder = new TextEncoder();
  // Odd pieces are the lone surrogates.
  const pieces = text.split(/([\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF])/);
  const parts = pieces.map((piece, i) => {
    if (i % 2 === 0) return encoder.encode(piece);
    const unit = piece.charCodeAt(0);
    return Uint8Array.of(0xe0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3f), 0x80 | (unit & 0x3f));
  });
  const bytes = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
  parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
  return bytes;
}

// --- audio -------------------------------------------------------------------

// The page's own words for a refused value are the program's.
const isUserError = (error) => error instanceof UserError || error instanceof UsageError;

async function fetchBytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch {
    throw new UserError(`${url}: cannot be fetched`);
  }
  if (!response.ok) {
    throw new UserError(`${url}: cannot be fetched (HTTP ${response.status})`);
  }
  return response.arrayBuffer();
}

// A dropped file may have gone from its folder by its turn.
async function readFile(file) {
  try {
    return await file.arrayBuffer();
  } catch {
    throw new UserError(`${file.name}: cannot be read`);
  }
}

function trackName(url) {
  const path = new URL(url, location.href).pathname;
  return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
}

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return minutes >= 60
    ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}`
    : `${minutes}:${rest}`;
}

// --- the page ----------------------------------------------------------------

const params = new URLSearchParams(location.search);
const fps = Math.min(240, Math.max(1, Number.parseInt(params.get('fps') ?? '30', 10) || 30));
// ?gain=N fixes the gain; ?gain=track measures one for the whole track;
// by default the gain follows the track's passages, as in the program.
const gainParam = Number.parseFloat(params.get('gain') ?? '');
const fixedGain = Number.isFinite(gainParam) && gainParam >= 0 ? gainParam : null;
const gainMeasure = params.get('gain') === 'track' ? 'track' : 'passages';
const callGain = (gains, call) => gains[Math.min(call, gains.length - 1)];
// The flash limiter over the pictures shown, in the live page, the offline
// frames and the video export alike.
let limitFlashes = params.has('limit-flashes');

const canvas = document.getElementById('picture');
const ui = {
  welcome: document.getElementById('welcome'),
  bar: document.getElementById('bar'),
  play: document.getElementById('play'),
  name: document.getElementById('track'),
  time: document.getElementById('time'),
  open: document.querySelectorAll('[data-action="open"]'),
  mic: document.querySelectorAll('[data-action="mic"]'),
  fullscreen: document.getElementById('fullscreen'),
  picker: document.getElementById('picker'),
  message: document.getElementById('message'),
  toast: document.getElementById('toast'),
  start: document.getElementById('start'),
  switchesButton: document.getElementById('switches-button'),
  switches: document.getElementById('switches'),
  switchBoxes: document.querySelectorAll('#switches input[data-switch]'),
  limitBox: document.getElementById('limit-flashes'),
  exportButton: document.getElementById('export-button'),
  exportDialog: document.getElementById('export'),
  exportForm: document.getElementById('export-form'),
  exportNote: document.getElementById('export-note'),
  exportProgress: document.getElementById('export-progress'),
  exportStatus: document.getElementById('export-status'),
  exportGo: document.getElementById('export-go'),
  exportCancel: document.getElementById('export-cancel'),
};

// --- the screen: the module's pixels on the canvas --------------------------------

// ?draw=webgl or ?draw=2d choose; by default WebGL 2 on a GPU, else 2D.
const screen =
  (params.get('draw') !== '2d' && GlScreen.create(canvas, { insist: params.get('draw') === 'webgl' })) ||
  new CanvasScreen(canvas);

// What the page shows, for people and for its tests.
const status = (globalThis.quillmere = {
  state: 'loading',
  calls: 0,
  shown: null, // the render call on the screen
  track: null,
  error: null,
  screen: screen instanceof GlScreen ? 'webgl2' : '2d',
  read: () => Array.from(screen.read()),
});

function showMessage(text) {
  status.error = text;
  ui.message.textContent = text;
  ui.message.hidden = false;
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => (ui.message.hidden = true), 8000);
}

function showToast(text) {
  ui.toast.textContent = text;
  ui.toast.classList.add('shown');
  clearTimeout(showToast.timer);
  showToast.timer = setTimeout(() => ui.toast.classList.remove('shown'), 1800);
}

class Player {
  // load(): a visualiser afresh, its own wasm instance.
  constructor(visualiser, load) {
    this.visualiser = visualiser;
    this.load = load;
    this.seeks = 0; // counts seeks begun: the latest wins
    this.seeking = false; // a fresh module is loading: no calls meanwhile
    this.context = null;
    // The songs chosen, as files or URLs; only the one playing and the next
    // are decoded, each a minute of it 21 MB, and a song's audio is let go
    // when it is left.
    this.list = [];
    this.index = 0;
    this.track = null; // the song playing, decoded
    this.upcoming = null; // { list, index, decoded }: the next, decoding
    this.choice = 0; // counts choices of what to play: the latest wins
    this.dropping = 0; // lists dropped whose first song is decoding
    this.mode = null; // 'file' or 'mic'
    this.nextCall = 0;
  }

  async audioContext() {
    if (!this.context) {
      this.context = new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
      await this.context.audioWorklet.addModule(assetUrl('worklet', './tap-worklet.js'));
      this.context.onstatechange = () => {
        ui.start.hidden = this.context.state !== 'suspended' || status.state === 'paused';
        this.updateBar();
      };
    }
    if (this.context.state === 'suspended') {
      // Without a click on the page first the browser may hold the sound
      // back, and the promise then waits for that click: ask, and offer the
      // button while it waits.
      this.context.resume().catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 100));
      ui.start.hidden = this.context.state !== 'suspended';
    }
    return this.context;
  }

  // Plays files (File objects or {name, url}) from the first.
  async playFiles(files) {
    try {
      await this.startFiles(files);
    } catch (error) {
      showMessage(`Cannot play: ${error.message}`);
    }
  }

  async startFiles(files) {
    await this.audioContext();
    const list = files.map((file) => ({ name: file.name, file: file.url ? null : file, url: file.url ?? null }));
    // What plays now plays on until the new list's first song is ready, or
    // on and on when none of it decodes.
    ++this.dropping;
    try {
      if (await this.playFrom(list, 0)) return;
    } finally {
      --this.dropping;
    }
    // The song that played ended meanwhile.
    if (!this.mode && status.state === 'playing') {
      this.endList();
    } else {
      this.updateBar();
    }
  }

  // Plays the first song of `list` from `index` on that decodes, saying
  // which do not. Returns false when none does (and nothing changed).
  async playFrom(list, index) {
    const choice = ++this.choice;
    for (; index < list.length; ++index) {
      const decoded = await this.decoded(list, index);
      // A later drop or key chose something else meanwhile.
      if (choice !== this.choice) return true;
      if (decoded instanceof UserError) {
        showMessage(decoded.message);
        continue;
      }
      this.list = list;
      this.startTrack(index, decoded);
      const next = index + 1;
      this.upcoming = next < list.length ? { list, index: next, decoded: this.decode(list[next]) } : null;
      return true;
    }
    return false;
  }

  // Song `index` of `list`, decoding or decoded: the one begun while the
  // song before played, else begun now.
  decoded(list, index) {
    const upcoming = this.upcoming;
    if (upcoming?.list !== list || upcoming.index !== index) return this.decode(list[index]);
    this.upcoming = null;
    return upcoming.decoded;
  }

  // A song's track, or the UserError that says why there is none.
  async decode({ name, file, url }) {
    try {
      return await decodeTrack(this.context, name, url ? await fetchBytes(url) : await readFile(file));
    } catch (error) {
      if (error instanceof UserError) return error;
      throw error;
    }
  }

  startTrack(index, track) {
    this.stop();
    this.index = index;
    this.track = track;
    track.gains = fixedGain !== null ? Float32Array.of(fixedGain) : this.visualiser.trackGains(track, fps, gainMeasure);
    this.mode = 'file';
    this.nextCall = 0;
    this.seekTo(0);
    status.track = track.name;
    status.state = 'playing';
    this.showPlaying();
  }

  // Plays the current track from render call `call`, as `play` seeks: a
  // fresh module (a wasm instance holds the module's one state, its random
  // generator's included, which Init leaves as it is) runs over every call
  // before it on a canvas of one pixel (its state does not depend on the
  // canvas, and one pixel costs next to nothing to present), so the picture
  // after a seek is the one a run from the start shows at that call, as
  // `render` draws it. Shown at once, paused or not. A song starts so too.
  async seekTo(call) {
    const track = this.track;
    const seek = ++this.seeks;
    // The last call is the last with a sample at its position.
    call = Math.max(0, Math.min(call, Math.ceil((track.frames * fps) / kSampleRate) - 1));
    this.seeking = true;
    this.target = call;
    this.disconnect();
    let visualiser;
    try {
      visualiser = await this.load();
    } catch (error) {
      showMessage(`The visualiser did not load: ${error.message}`);
      return;
    }
    // A later seek, song or the microphone came meanwhile.
    if (seek !== this.seeks || this.track !== track) return;
    visualiser.openSwitches(this.visualiser.switchesFile(), this.visualiser.store);
    visualiser.limitFlashes(limitFlashes);
    this.visualiser = visualiser;
    this.seeking = false;
    const context = this.context;
    this.tap = new AudioWorkletNode(context, 'quillmere-tap', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
    });
    this.counted = 0;
    this.tap.port.onmessage = (event) => (this.counted = event.data.counted);
    this.source = new AudioBufferSourceNode(context, { buffer: track.buffer });
    this.source.connect(this.tap).connect(context.destination);
    this.source.onended = () => {
      if (this.source?.buffer !== track.buffer || this.mode !== 'file') return;
      // Played out while dropped songs decode: they come next.
      if (this.dropping > 0) this.stop();
      else this.trackEnded();
    };
    visualiser.init();
    visualiser.newTrack();
    this.pushed = 0;
    for (let warm = 0; warm < call; ++warm) {
      this.pushTrackTo(visualiser.framePosition(warm, fps));
      visualiser.render(1, 1, 'stretch', callGain(track.gains, warm));
    }
    const position = visualiser.framePosition(call, fps);
    this.source.start(0, position / kSampleRate);
    this.start = position;
    this.nextCall = call;
    this.renderCalls(call + 1);
  }

  // Hands the track's samples up to `target` to the analysis: only the
  // window before it can matter to the next call.
  pushTrackTo(target) {
    const track = this.track;
    const end = Math.min(target, track.frames);
    this.visualiser.pushTrack(track, Math.max(this.pushed, end - this.visualiser.windowLength), end);
    this.pushed = end;
  }

  // The song is over (played out, or left with n): the next that decodes
  // plays, else the list is over, as in `play`.
  async trackEnded() {
    try {
      if (await this.playFrom(this.list, this.index + 1)) return;
    } catch (error) {
      showMessage(`Cannot play: ${error.message}`);
    }
    this.endList();
  }

  endList() {
    this.stop();
    status.state = 'ended';
    this.updateBar();
    revealBar();
  }

  async startMicrophone() {
    const context = await this.audioContext().catch((error) => showMessage(`Cannot start the sound: ${error.message}`));
    if (!context) return;
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
    } catch (error) {
      showMessage(
        error?.name === 'NotFoundError'
          ? 'No microphone was found.'
          : "The microphone was refused: allow it for this page in the browser's site settings, then try again.",
      );
      this.updateBar();
      return;
    }
    this.stop();
    // The songs are let go, and one still decoding is not to start.
    ++this.choice;
    this.upcoming = null;
    this.mode = 'mic';
    this.seeking = false;
    ++this.seeks;
    this.stream = stream;
    this.tap = new AudioWorkletNode(context, 'quillmere-tap', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions: { samples: true },
    });
    this.queue = [];
    this.received = 0;
    this.tap.port.onmessage = (event) => {
      this.queue.push(event.data.samples);
      this.received = event.data.counted;
    };
    // The tap must be pulled to run, but the microphone must not be heard.
    this.silence = new GainNode(context, { gain: 0 });
    this.source = new MediaStreamAudioSourceNode(context, { mediaStream: stream });
    this.source.connect(this.tap).connect(this.silence).connect(context.destination);
    this.visualiser.init();
    this.visualiser.newTrack();
    this.visualiser.startLiveGain(fps);
    this.pushed = 0;
    this.nextCall = 0;
    status.track = 'Microphone';
    status.state = 'playing';
    this.showPlaying();
  }

  disconnect() {
    if (this.source) {
      this.source.onended = null;
      if (this.source.stop) this.source.stop();
      this.source.disconnect();
      this.source = null;
    }
    if (this.tap) {
      // Let go of the tap's port and its processor, so both can be collected.
      this.tap.port.onmessage = null;
      this.tap.port.postMessage('stop');
      this.tap.disconnect();
      this.tap = null;
    }
    this.silence?.disconnect();
    this.silence = null;
  }

  stop() {
    this.disconnect();
    this.seeking = false;
    ++this.seeks;
    this.stream?.getTracks().forEach((track) => track.stop());
    this.stream = null;
    this.mode = null;
    this.track = null;
  }

  showPlaying() {
    ui.welcome.hidden = true;
    document.body.classList.add('watching');
    this.updateBar();
    hideBarSoon();
  }

  // The microphone's samples from the queue up to `target`.
  pushQueued(target) {
    while (this.pushed < target && this.queue.length > 0) {
      const block = this.queue[0];
      const take = Math.min(block.length / 2, target - this.pushed);
      this.visualiser.push(block, 0, take);
      this.pushed += take;
      if (take === block.length / 2) {
        this.queue.shift();
      } else {
        this.queue[0] = block.subarray(2 * take);
      }
    }
  }

  // The sample position up to which render calls are due: what has been
  // heard of a file (the tap is ahead of the speakers by the output's
  // latency), or what has arrived from the microphone.
  available() {
    if (this.mode === 'file') {
      const latency = Math.round(((this.context.outputLatency || 0) + (this.context.baseLatency || 0)) * kSampleRate);
      return this.start + Math.max(0, this.counted - latency);
    }
    return this.received;
  }

  // Called once a display frame: makes the render calls that are due and
  // draws the last.
  frame() {
    if (!this.mode || this.seeking || this.context.state !== 'running') {
      return;
    }
    const available = this.available();
    let due = this.nextCall;
    while (this.visualiser.framePosition(due, fps) <= available) {
      ++due;
    }
    if (due === this.nextCall) {
      return;
    }
    // Far behind (the page was hidden): skip to the last few calls.
    this.nextCall = Math.max(this.nextCall, due - kMaxCatchUp);
    this.renderCalls(due);
  }

  // Makes the render calls from nextCall up to `due` and shows the last.
  renderCalls(due) {
    const { width, height } = canvas;
    let pixels;
    for (; this.nextCall < due; ++this.nextCall) {
      const target = this.visualiser.framePosition(this.nextCall, fps);
      let gain;
      if (this.mode === 'file') {
        this.pushTrackTo(target);
        gain = callGain(this.track.gains, this.nextCall);
      } else {
        // Only the latest window of samples can matter.
        while (
          this.queue.length > 0 &&
          target - this.pushed > this.visualiser.windowLength + this.queue[0].length / 2
        ) {
          this.pushed += this.queue.shift().length / 2;
        }
        this.pushQueued(target);
        gain = fixedGain ?? this.visualiser.liveGain();
      }
      this.visualiser.render(width, height, 'stretch', gain);
      pixels = this.visualiser.shown(this.nextCall, fps, width, height);
      status.shown = this.nextCall;
      ++status.calls;
    }
    screen.show(this.visualiser, pixels, width, height);
    this.updateTime();
  }

  togglePause() {
    // After the last song, play the list again from its first.
    if (!this.mode && status.state === 'ended') {
      this.playFrom(this.list, 0).catch((error) => showMessage(`Cannot play: ${error.message}`));
      return;
    }
    if (!this.context || !this.mode) return;
    if (this.context.state === 'running') {
      this.context.suspend();
      status.state = 'paused';
      revealBar();
    } else {
      this.context.resume();
      status.state = 'playing';
      hideBarSoon();
    }
  }

  seekBy(seconds) {
    if (this.mode !== 'file') return;
    // The call now on the screen is the one before the next (or, while a
    // seek loads, the one it lands on).
    this.seekTo((this.seeking ? this.target : this.nextCall - 1) + seconds * fps);
  }

  // n: the next song, or after the last the end of the list, as in `play`.
  next() {
    if (this.mode === 'file') this.trackEnded();
  }

  updateTime() {
    if (this.mode === 'file') {
      const track = this.track;
      ui.time.textContent = `${clock(this.available() / kSampleRate)} / ${clock(track.frames / kSampleRate)}`;
    } else if (this.mode === 'mic') {
      ui.time.textContent = `live ${clock(this.received / kSampleRate)}`;
    }
  }

  updateBar() {
    const playing = this.mode && this.context?.state === 'running';
    ui.play.disabled = !this.mode && status.state !== 'ended';
    ui.play.textContent = playing ? '❚❚' : '▶';
    ui.play.title = playing ? 'Pause (space)' : 'Play (space)';
    if (this.mode === 'file') {
      const track = this.track;
      const count = this.list.length > 1 ? ` (${this.index + 1} of ${this.list.length})` : '';
      ui.name.textContent = `${track.name}${count}`;
    } else if (this.mode === 'mic') {
      ui.name.textContent = 'Microphone';
    } else if (status.state === 'ended') {
      ui.name.textContent = 'The end: play it again, or drop another song.';
      ui.time.textContent = '';
    }
    document.title = this.mode ? `${ui.name.textContent} · Quillmere` : 'Quillmere';
    this.updateTime();
  }
}

// --- the control bar: shown on any movement, hidden while watching ------------

function revealBar() {
  document.body.classList.remove('idle');
  hideBarSoon();
}

function hideBarSoon() {
  clearTimeout(hideBarSoon.timer);
  hideBarSoon.timer = setTimeout(() => {
    const inUse = ui.bar.matches(':hover') || ui.bar.contains(document.activeElement) || !ui.switches.hidden;
    if (status.state === 'playing' && !inUse) {
      document.body.classList.add('idle');
    }
  }, 2500);
}

// --- the canvas follows the window ---------------------------------------------

function fitCanvas() {
  const width = Math.max(1, Math.floor(window.innerWidth));
  const height = Math.max(1, Math.floor(window.innerHeight));
  if (canvas.width === width && canvas.height === height) return;
  // Resizing clears the canvas: show the last picture, scaled, until the
  // next call draws one of the new size.
  screen.keep?.();
  canvas.width = width;
  canvas.height = height;
  screen.redraw();
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen();
  } else {
    document.documentElement.requestFullscreen().catch(() => showMessage('This browser refused full screen here.'));
  }
}

// --- making a video ----------------------------------------------------------

const exporter = new VideoExport({
  workerUrl: assetUrl('exporter', './export-worker.js'),
  moduleUrl: assetUrl('module', './quillmere.mjs'),
  onProgress: (progress) => {
    ui.exportProgress.max = progress.total;
    ui.exportProgress.value = progress.frames;
    ui.exportStatus.textContent = describeProgress(progress);
  },
});
// How the last export went, for people and for the page's tests.
Object.defineProperty(globalThis, 'quillmereExport', { get: () => exporter.status });

// The export's settings as the page draws: its fps default, gain and
// switches, and the chosen size, fps, container and fit.
function exportJob(visualiser, { container, size, fps: jobFps, fit, title }) {
  const [width, height] = parseExportSize(size);
  return {
    container,
    width,
    height,
    fps: jobFps,
    fit,
    gain: fixedGain,
    gainMeasure,
    limitFlashes,
    switches: visualiser ? visualiser.switchesFile() : null,
    title,
  };
}

// Says how an export ended, as the program does: the file and the flash
// check's line, or why there is no file.
function exportOutcome(status) {
  if (status.state === 'done') {
    return `${status.name}: ${status.frames} frame${status.frames === 1 ? '' : 's'}; the video ${status.flashes.report}`;
  }
  return status.state === 'cancelled' ? 'The export was cancelled: no file was saved.' : `No video: ${status.error}`;
}

// ?export=: the file from ?src=, straight to a download.
async function runExport(visualiser) {
  ui.welcome.hidden = true;
  ui.exportDialog.classList.add('running');
  ui.exportDialog.show();
  ui.exportCancel.textContent = 'Cancel';
  ui.exportCancel.addEventListener('click', () => exporter.cancel());
  // The switches as the page keeps them, read but not written.
  visualiser.openSwitches(readStorage());
  try {
    const src = params.get('src');
    if (!src) throw new UserError('export: name the file with ?src=URL');
    const container = params.get('export');
    if (container !== 'mp4' && container !== 'webm') {
      throw new UserError(`export=${container}: choose mp4 or webm`);
    }
    const jobFps = Number.parseInt(params.get('fps') ?? '30', 10);
    const job = exportJob(visualiser, {
      container,
      size: params.get('size') ?? kSizes[0],
      fps: Math.min(240, Math.max(1, jobFps || 30)),
      fit: params.get('fit') === 'pad' ? 'pad' : 'stretch',
      title: trackName(src),
    });
    const context = new OfflineAudioContext(2, 1, kSampleRate);
    const track = await decodeTrack(context, trackName(src), await fetchBytes(src));
    ui.exportStatus.textContent = memoryNote({ ...job, seconds: songSeconds(track) });
    const codecs = await VideoExport.probe(job.width, job.height);
    if (!codecs[container]) throw new UserError(noCodecMessage(codecs, container));
    ui.exportProgress.hidden = false;
    const status = await exporter.start(job, track, { memory: true });
    ui.exportStatus.textContent = exportOutcome(status);
  } catch (error) {
    if (!isUserError(error)) throw error;
    exporter.fail(error.message);
    showMessage(error.message);
  }
}

function noCodecMessage(codecs, container) {
  if (!codecs.webCodecs) {
    return 'This browser cannot encode video (it has no WebCodecs): use a current Chromium, Edge or Chrome, or make the video with the quillmere program.';
  }
  const other = container === 'mp4' ? 'webm' : 'mp4';
  const name = { mp4: 'MP4 (H.264)', webm: 'WebM (VP9 and Opus)' };
  return codecs[other]
    ? `This browser cannot encode ${name[container]} here: choose ${name[other]}, or make the video with the quillmere program.`
    : 'This browser can encode neither MP4 nor WebM here: make the video with the quillmere program.';
}

// The dialog behind the bar's button: which song, size, fps, container
// and fit; Make the video; progress; Cancel.
function setUpExportDialog(player) {
  const form = ui.exportForm;
  const field = (name) => form.elements.namedItem(name);
  let codecs = null;

  const chosenSize = () =>
    field('size').value === 'custom' ? `${field('width').value}x${field('height').value}` : field('size').value;
  // The song chosen from the list, and its track: the one playing is
  // decoded already; another is decoded when its video is made.
  const chosenSong = () => player.list?.[Number(field('song').value)] ?? null;
  const decodedTrack = (song) => (song === player.list?.[player.index] && player.track ? player.track : null);

  // Says what the choice will do: the codec, or why it cannot, and how
  // much memory a browser without the file picker needs.
  const refresh = async () => {
    field('width').parentElement.hidden = field('size').value !== 'custom';
    // Left as it is while the browser is asked: a change comes as the
    // focus leaves a field, which may be the click on the button itself.
    let ready = false;
    let note = '';
    try {
      const [width, height] = parseExportSize(chosenSize());
      codecs = await VideoExport.probe(width, height);
      const container = field('container').value;
      const song = chosenSong();
      if (!codecs[container]) {
        note = noCodecMessage(codecs, container);
      } else if (!song) {
        note = 'Open a song first.';
      } else {
        ready = true;
        const sound = codecs[container].audio === 'aac' ? 'AAC' : 'Opus';
        note = `${container === 'mp4' ? 'H.264' : 'VP9'} video with ${sound} sound.`;
        if (typeof globalThis.showSaveFilePicker !== 'function') {
          const track = decodedTrack(song);
          note += ` ${memoryNote({ width, height, fps: Number(field('fps').value), seconds: track ? songSeconds(track) : null })}`;
        }
      }
    } catch (error) {
      if (!isUserError(error)) throw error;
      note = error.message;
    }
    ui.exportGo.classList.toggle('unready', !ready);
    ui.exportNote.textContent = note;
  };

  ui.exportButton.addEventListener('click', () => {
    if (exporter.running) {
      ui.exportDialog.show();
      return;
    }
    const songs = field('song');
    songs.replaceChildren(
      ...(player.list ?? []).map((song, index) => new Option(song.name, String(index), false, index === player.index)),
    );
    ui.exportStatus.textContent = '';
    ui.exportProgress.hidden = true;
    ui.exportDialog.show();
    refresh();
  });
  form.addEventListener('change', refresh);

  ui.exportGo.addEventListener('click', async (event) => {
    event.preventDefault();
    const song = chosenSong();
    if (exporter.running) return;
    if (!song) {
      ui.exportNote.textContent = 'Open a song first.';
      return;
    }
    let job;
    try {
      job = exportJob(player.visualiser, {
        container: field('container').value,
        size: chosenSize(),
        fps: Number(field('fps').value),
        fit: field('fit').value,
        title: song.name,
      });
      // Asked again here: the note may speak of an earlier choice. The
      // browser answers well within the moment after a click in which it
      // lets a page open its file picker.
      const codecs = await VideoExport.probe(job.width, job.height);
      if (!codecs[job.container]) throw new UserError(noCodecMessage(codecs, job.container));
    } catch (error) {
      if (!isUserError(error)) throw error;
      ui.exportNote.textContent = error.message;
      return;
    }
    const file = await VideoExport.chooseFile(videoName(song.name, job.container), job.container, { inMemory: false });
    if (!file) return;
    ui.exportDialog.classList.add('running');
    ui.exportCancel.textContent = 'Cancel';
    ui.exportProgress.hidden = false;
    ui.exportProgress.removeAttribute('value');
    ui.exportStatus.textContent = 'Starting…';
    const track = decodedTrack(song) ?? (await player.decode(song));
    if (track instanceof UserError) {
      await VideoExport.discard(file);
      exporter.fail(track.message);
      ui.exportDialog.classList.remove('running');
      ui.exportCancel.textContent = 'Close';
      ui.exportProgress.hidden = true;
      ui.exportStatus.textContent = `No video: ${track.message}`;
      return;
    }
    const status = await exporter.start(job, track, file);
    ui.exportDialog.classList.remove('running');
    ui.exportCancel.textContent = 'Close';
    ui.exportProgress.hidden = true;
    ui.exportStatus.textContent = exportOutcome(status);
  });

  ui.exportCancel.addEventListener('click', (event) => {
    event.preventDefault();
    if (exporter.running) {
      exporter.cancel();
    } else {
      ui.exportDialog.close();
    }
  });
}

// --- offline: every frame of a file, as `render --raw-frames` -----------------

async function runOffline(visualiser) {
  const report = (globalThis.quillmereOffline = { done: false, frames: 0, hashes: [], exact: null, error: null });
  try {
    const [width, height] = frameSize(params.get('size') ?? '1280x720');
    const fit = params.get('fit') === 'pad' ? 'pad' : 'stretch';
    const src = params.get('src');
    if (!src) throw new UserError('offline: name the file with ?src=URL');
    // An offline context decodes as an AudioContext does, and needs no
    // sound device.
    const context = new OfflineAudioContext(2, 1, kSampleRate);
    const track = await decodeTrack(context, trackName(src), await fetchBytes(src));
    report.exact = track.exact;
    if (params.has('samples')) report.samples = await sha256(interleaved(track));
    const gains = fixedGain !== null ? Float32Array.of(fixedGain) : visualiser.trackGains(track, fps, gainMeasure);
    canvas.width = width;
    canvas.height = height;
    document.body.classList.add('offline');
    ui.welcome.hidden = true;
    ui.bar.hidden = true;
    visualiser.newTrack();
    visualiser.init();
    visualiser.limitFlashes(limitFlashes);
    let pixels;
    for (let call = 0, pushed = 0; ; ++call) {
      const target = visualiser.framePosition(call, fps);
      // No audio at this call's time: the run is over.
      if (target >= track.frames) break;
      visualiser.pushTrack(track, Math.max(pushed, target - visualiser.windowLength), target);
      pushed = target;
      visualiser.render(width, height, fit, callGain(gains, call));
      pixels = visualiser.shown(call, fps, width, height);
      report.hashes.push(await sha256(pixels));
      report.frames = call + 1;
    }
    screen.show(visualiser, pixels, width, height);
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

// ?size=WxH, each side as the program's --size takes it.
function frameSize(text) {
  const match = /^(-?\d+)[xX](-?\d+)$/.exec(text);
  if (!match) throw new UserError(`?size=${text}: not WIDTHxHEIGHT, such as 1280x720`);
  const sides = [Number(match[1]), Number(match[2])];
  if (sides.some((side) => side < 2 || side > kMaxFrameSide)) {
    throw new UserError(`?size=${text}: each side must be 2 .. ${kMaxFrameSide} pixels`);
  }
  return sides;
}

async function sha256(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes.slice());
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// --- start -----------------------------------------------------------------------

async function main() {
  let visualiser;
  try {
    visualiser = await Visualiser.load(assetUrl('module', './quillmere.mjs'));
  } catch (error) {
    showMessage(`The visualiser did not load: ${error.message}`);
    status.state = 'failed';
    return;
  }
  if (params.has('offline')) {
    await runOffline(visualiser);
    return;
  }
  if (params.has('export')) {
    await runExport(visualiser);
    return;
  }
  visualiser.openSwitches(readStorage(), writeStorage);
  visualiser.limitFlashes(limitFlashes);
  const player = new Player(visualiser, () => Visualiser.load(assetUrl('module', './quillmere.mjs')));
  status.player = player;
  setUpExportDialog(player);
  status.switch = (index) => player.visualiser.switchValue(index);
  fitCanvas();
  window.addEventListener('resize', fitCanvas);

  const loop = () => {
    player.frame();
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);

  const playChosen = (files) => {
    if (files.length > 0) player.playFiles(Array.from(files));
  };
  ui.open.forEach((button) => button.addEventListener('click', () => ui.picker.click()));
  ui.picker.addEventListener('change', () => {
    playChosen(ui.picker.files);
    ui.picker.value = '';
  });
  ui.mic.forEach((button) => button.addEventListener('click', () => player.startMicrophone()));
  ui.play.addEventListener('click', () => player.togglePause());
  ui.fullscreen.addEventListener('click', toggleFullscreen);
  // The switches: keys 1 to 4, or the boxes behind the bar's button.
  const showSwitches = () =>
    ui.switchBoxes.forEach((box) => (box.checked = player.visualiser.switchValue(Number(box.dataset.switch))));
  const toggleSwitch = (index) => {
    const value = player.visualiser.toggleSwitch(index);
    showSwitches();
    showToast(`${index + 1} · ${kSwitchNames[index]}: ${value ? 'on' : 'off'}`);
  };
  // The flash limiter: the l key, or its box among the switches.
  const toggleLimit = () => {
    limitFlashes = !limitFlashes;
    player.visualiser.limitFlashes(limitFlashes);
    ui.limitBox.checked = limitFlashes;
    status.limitFlashes = limitFlashes;
    showToast(`l · Limit flashes: ${limitFlashes ? 'on' : 'off'}`);
  };
  ui.limitBox.checked = limitFlashes;
  status.limitFlashes = limitFlashes;
  ui.limitBox.addEventListener('change', () => {
    toggleLimit();
    ui.limitBox.blur();
  });
  showSwitches();
  ui.switchBoxes.forEach((box) =>
    box.addEventListener('change', () => {
      toggleSwitch(Number(box.dataset.switch));
      box.blur(); // so that space pauses again
    }),
  );
  ui.switchesButton.addEventListener('click', () => {
    ui.switches.hidden = !ui.switches.hidden;
    ui.switchesButton.setAttribute('aria-expanded', String(!ui.switches.hidden));
    revealBar();
  });

  ui.start.addEventListener('click', () => {
    ui.start.hidden = true;
    player.context?.resume();
  });

  // A clicked button gives the focus back, so space pauses rather than
  // pressing it again.
  document.addEventListener('click', (event) => {
    if (event.detail > 0) event.target.closest('button')?.blur();
  });

  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dropping');
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    playChosen(event.dataTransfer.files);
  });

  for (const type of ['mousemove', 'pointerdown', 'touchstart']) {
    window.addEventListener(type, revealBar, { passive: true });
  }
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const handled = {
      ' ': () => player.togglePause(),
      ArrowLeft: () => player.seekBy(-5),
      ArrowRight: () => player.seekBy(5),
      n: () => player.next(),
      f: () => toggleFullscreen(),
      l: () => toggleLimit(),
    }[event.key];
    const switchIndex = ['1', '2', '3', '4'].indexOf(event.key);
    if (handled) {
      handled();
    } else if (switchIndex >= 0) {
      toggleSwitch(switchIndex);
    } else {
      return;
    }
    event.preventDefault();
    revealBar();
  });

  status.state = 'ready';
  player.updateBar();
  const src = params.get('src');
  if (src) {
    await player.playFiles([{ name: trackName(src), url: src }]);
  }
}

main();
