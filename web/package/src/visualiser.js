// The module in WebAssembly and the core's analysis, pacing and gains
// around it (quillmere_web.h), for the page and for its export worker:
// each holds one instance, as a player holds one loaded module.
import { UserError } from './user-error.js';

export const kSampleRate = 44100; // what the module's analysis takes
const kPushChunk = 8192; // frames a push copies into wasm memory at most
const kSettingsPath = '/settings/quillmere.ini';

export class Visualiser {
  constructor(wasm) {
    this.wasm = wasm;
  }

  // moduleUrl: the module's ES module (quillmere.mjs, or its inline twin);
  // wasmUrl: its .wasm where a bundler moved it, else beside moduleUrl.
  static async load(moduleUrl, wasmUrl = null) {
    const { default: createQuillmere } = await import(/* @vite-ignore */ moduleUrl);
    return new Visualiser(await createQuillmere(wasmUrl ? { locateFile: () => wasmUrl } : {}));
  }

  init() {
    this.wasm._qm_init();
  }

  // The position of render call `call` at fps: where a seek to it starts
  // the sound.
  framePosition(call, fps) {
    return this.wasm._qm_frame_position(call, fps);
  }

  // The render calls a track of `samples` samples makes at fps.
  callsIn(samples, fps) {
    return this.wasm._qm_calls_in(samples, fps);
  }

  // The core's pacing of a new track or stream at fps: call 0 next, the
  // analysis at silence. The core makes each call as its samples come in.
  startPacing(fps) {
    this.wasm._qm_pace_start(fps);
  }

  // Each call's gain: gains[k] for call k, the last for the calls after.
  paceGains(gains) {
    const pointer = this.wasm._qm_gain_room(gains.length);
    this.wasm.HEAPF32.set(gains, pointer >> 2);
    this.wasm._qm_pace_gains(gains.length);
  }

  // Each call's gain following a live input's level.
  paceLiveGain() {
    this.wasm._qm_pace_live_gain();
  }

  // The samples the pacing has had (or passed over): where pushing goes on.
  position() {
    return this.wasm._qm_pace_position();
  }

  // The next render call; the one on show is the one before.
  nextCall() {
    return this.wasm._qm_pace_next_call();
  }

  // The samples to push for the next call to fall due.
  due() {
    return this.wasm._qm_pace_due();
  }

  // After the page fell behind: of the calls due within `samples` samples,
  // only the last `most` are made.
  catchUp(samples, most) {
    this.wasm._qm_pace_catch_up(samples, most);
  }

  // Pushes a track's samples from where the pacing stands up to `to`,
  // making every call that falls due on the way at width x height (shown
  // through the flash limiter); returns the calls made.
  renderTrack(track, to, width, height, fit) {
    const code = this.fitCode(fit);
    return this.pushTrack(track, to, (count) => this.wasm._qm_pace_render(count, width, height, code));
  }

  // The same on a canvas of one pixel, nothing shown: a fresh module
  // brought to a seek's call.
  warmTrack(track, to) {
    return this.pushTrack(track, to, (count) => this.wasm._qm_pace_warm(count));
  }

  // As renderTrack, from frames [from, to) of interleaved stereo `samples`
  // that follow on from what was pushed before.
  renderSamples(samples, from, to, width, height, fit) {
    const code = this.fitCode(fit);
    let calls = 0;
    for (let start = from; start < to; start += kPushChunk) {
      const count = Math.min(kPushChunk, to - start);
      const pointer = this.wasm._qm_input(count);
      // A view made now: memory may have grown since the last one.
      this.wasm.HEAPF32.set(samples.subarray(2 * start, 2 * (start + count)), pointer >> 2);
      calls += this.wasm._qm_pace_render(count, width, height, code);
    }
    return calls;
  }

  // Hands a track's samples from where the pacing stands up to `to` to
  // pace(count), interleaved on the way in, and only those some call still
  // to make sees; returns the calls made.
  pushTrack(track, to, pace) {
    const { left, right } = track;
    let calls = 0;
    for (;;) {
      const start = this.wasm._qm_pace_skip(to);
      if (start >= to) return calls;
      // Up to the next call at most: the core says where its window starts.
      const count = Math.min(kPushChunk, to - start, this.due() - start);
      const base = this.wasm._qm_input(count) >> 2;
      const memory = this.wasm.HEAPF32;
      for (let i = 0; i < count; ++i) {
        memory[base + 2 * i] = left[start + i];
        memory[base + 2 * i + 1] = right[start + i];
      }
      calls += pace(count);
    }
  }

  // The picture of the last call, as shown (the drawn one or the
  // limiter's): the module's bgr0 bytes, valid until the next call that may
  // allocate.
  picture(width, height) {
    return new Uint8Array(this.wasm.HEAPU8.buffer, this.wasm._qm_picture(), width * height * 4);
  }

  // The flash limiter over the pictures shown, as render --limit-flashes.
  limitFlashes(on) {
    this.wasm._qm_limit_flashes(on ? 1 : 0);
  }

  // Frames the limiter has changed.
  limitChanged() {
    return this.wasm._qm_limit_changed();
  }

  // The last picture shown as ImageData takes it.
  imageData(width, height) {
    const pointer = this.wasm._qm_rgba();
    return new ImageData(new Uint8ClampedArray(this.wasm.HEAPU8.buffer, pointer, width * height * 4), width, height);
  }

  // The gain of each call of a track, measured in a first pass over it as
  // the program measures it: following its passages, or one for the track.
  trackGains(track, fps, measure) {
    this.startPacing(fps);
    this.wasm._qm_gain_start(fps, measure === 'track' ? 0 : 1);
    this.pushTrack(track, track.frames, (count) => this.wasm._qm_pace_measure(count));
    const calls = this.nextCall();
    this.wasm._qm_gain_finish();
    this.startPacing(fps);
    const gains = new Float32Array(Math.max(1, calls));
    for (let call = 0; call < gains.length; ++call) {
      gains[call] = this.wasm._qm_gain_at(call);
    }
    return gains;
  }

  // A gain's text read by the core's one parser, as the program reads
  // --gain: { fixed: the gain or null, measure: 'track' or 'passages' }.
  // Throws a UserError in the program's words for any other text.
  parseGain(text) {
    const { wasm } = this;
    parseText(wasm, wasm._qm_gain_parse, 'gain', text);
    const measure = wasm._qm_gain_measure();
    return { fixed: measure === 0 ? wasm._qm_gain_value() : null, measure: measure === 1 ? 'track' : 'passages' };
  }

  // A rate of calls a second read by the core's one parser, as the program
  // reads --fps. Throws a UserError in the program's words for any other
  // text.
  parseFps(text) {
    const { wasm } = this;
    parseText(wasm, wasm._qm_fps_parse, 'fps', text);
    return wasm._qm_fps_value();
  }

  // A time read by the core's one parser, as the program reads --start and
  // --duration: whole microseconds. Throws a UserError in the program's
  // words, after `name`, for any other text.
  parseTime(name, text) {
    const { wasm } = this;
    parseText(wasm, wasm._qm_time_parse, name, text);
    return wasm._qm_time_value();
  }

  // A time as the program's messages give it: "1:02.5".
  clockTenths(seconds) {
    return this.wasm.UTF8ToString(this.wasm._qm_clock_tenths(seconds));
  }

  // A clip of a track as render's --start and --duration make it: the
  // calls before the one at `start` are made unseen (the warm-up, so the
  // first frame shown is the one a run from the start shows there), and the
  // clip's samples run from that call's position for `duration` (null: to
  // the end). start and duration in microseconds. Returns { warmUp: the
  // calls before the first shown, from, end: the clip's samples [from,
  // end), calls: the frames shown }. Throws a UserError in render's words
  // for a start past the end.
  clip(track, fps, { start, duration }) {
    const warmUp = Math.floor((start * fps) / 1e6);
    const from = this.framePosition(warmUp, fps);
    const end =
      duration === null ? track.frames : Math.min(track.frames, from + Math.floor((duration * kSampleRate) / 1e6));
    const calls = Math.max(0, this.callsIn(end, fps) - warmUp);
    if (calls === 0 && start > 0) {
      throw new UserError(
        `start ${this.clockTenths(start / 1e6)}: past the end of ${track.name} (${this.clockTenths(track.frames / kSampleRate)} long)`,
      );
    }
    return { warmUp, from, end, calls };
  }

  // A fit read by the core's one table, as the program reads --fit: the
  // word itself, or a UserError in the program's words for any other text.
  parseFit(text) {
    this.fitCode(text);
    return text;
  }

  // A container read by the core's one table, as render reads --format:
  // the word itself, or a UserError in the program's words, after `name`,
  // for any other text.
  parseContainer(name, text) {
    parseText(this.wasm, this.wasm._qm_container_parse, name, text);
    return text;
  }

  // A video's quality read by the core's one table, as render reads
  // --quality: the word itself, or a UserError in the program's words.
  parseQuality(text) {
    parseText(this.wasm, this.wasm._qm_quality_parse, 'quality', text);
    return text;
  }

  // qm_render's code of a fit the core takes, asked once a word.
  fitCode(fit) {
    this.fitCodes ??= new Map();
    if (!this.fitCodes.has(fit)) {
      const { wasm } = this;
      parseText(wasm, wasm._qm_fit_parse, 'fit', fit);
      this.fitCodes.set(fit, wasm._qm_fit_value());
    }
    return this.fitCodes.get(fit);
  }

  // The switches, kept by the module in its INI file, the file's text in
  // local storage between visits.
  // stored: the file's bytes from an earlier visit, or null; store(bytes)
  // keeps them after each change. The file may hold any bytes: it is the
  // module's, and a person may have written anything in it.
  openSwitches(stored, store = () => {}) {
    const { FS } = this.wasm;
    this.store = store;
    FS.mkdirTree('/settings');
    if (stored !== null) {
      FS.writeFile(kSettingsPath, stored);
    }
    this.withPath((path) => this.wasm._qm_switches_open(path));
    this.storeSwitches();
  }

  // The switches' file as it stands, its bytes, for another instance to
  // open.
  switchesFile() {
    return this.wasm.FS.readFile(kSettingsPath);
  }

  switchValue(index) {
    return this.wasm._qm_switch(index) === 1;
  }

  toggleSwitch(index) {
    const value = this.wasm._qm_switch_toggle(index) === 1;
    this.storeSwitches();
    return value;
  }

  storeSwitches() {
    this.store(this.switchesFile());
  }

  withPath(use) {
    const size = this.wasm.lengthBytesUTF8(kSettingsPath) + 1;
    const pointer = this.wasm._malloc(size);
    this.wasm.stringToUTF8(kSettingsPath, pointer, size);
    try {
      use(pointer);
    } finally {
      this.wasm._free(pointer);
    }
  }
}

// Hands text to one of the core's parsers, parse(pointer, length), which
// returns 0 when it takes the text and else the words that refuse it: thrown
// as a UserError after the name of the page's parameter.
function parseText(wasm, parse, name, text) {
  const bytes = new TextEncoder().encode(text);
  const pointer = wasm._malloc(bytes.length + 1);
  let refusal;
  try {
    wasm.HEAPU8.set(bytes, pointer);
    refusal = parse(pointer, bytes.length);
  } finally {
    wasm._free(pointer);
  }
  if (refusal !== 0) throw new UserError(`${name}: ${wasm.UTF8ToString(refusal)}`);
}
