// The module in WebAssembly and the core's analysis, pacing and gains
// around it (quillmere_web.h), for the page and for its export worker:
// each holds one instance, as a player holds one loaded module.
import { UserError } from './user-error.js';

export const kSampleRate = 44100; // what the module's analysis takes
const kPushChunk = 8192; // frames a push copies into wasm memory at most
const kSettingsPath = '/settings/quillmere.ini';
// qm_render's fit values.
const kFits = { stretch: 0, pad: 1, cover: 2 };

export class Visualiser {
  constructor(wasm) {
    this.wasm = wasm;
    // The samples before a call's position that the call sees.
    this.windowLength = wasm._qm_window_length();
  }

  // moduleUrl: the module's ES module (quillmere.mjs, or its inline twin).
  static async load(moduleUrl) {
    const { default: createQuillmere } = await import(moduleUrl);
    return new Visualiser(await createQuillmere());
  }

  init() {
    this.wasm._qm_init();
  }

  newTrack() {
    this.wasm._qm_new_track();
  }

  framePosition(call, fps) {
    return this.wasm._qm_frame_position(call, fps);
  }

  // Hands frames [from, to) of interleaved stereo `samples` to the analysis.
  push(samples, from, to) {
    for (let start = from; start < to; start += kPushChunk) {
      const count = Math.min(kPushChunk, to - start);
      const pointer = this.wasm._qm_input(count);
      // A view made now: memory may have grown since the last one.
      this.wasm.HEAPF32.set(samples.subarray(2 * start, 2 * (start + count)), pointer >> 2);
      this.wasm._qm_push(count);
    }
  }

  // The same from a track's two channels, interleaved on the way in.
  pushTrack(track, from, to) {
    const { left, right } = track;
    for (let start = from; start < to; start += kPushChunk) {
      const count = Math.min(kPushChunk, to - start);
      const base = this.wasm._qm_input(count) >> 2;
      const memory = this.wasm.HEAPF32;
      for (let i = 0; i < count; ++i) {
        memory[base + 2 * i] = left[start + i];
        memory[base + 2 * i + 1] = right[start + i];
      }
      this.wasm._qm_push(count);
    }
  }

  bass() {
    return this.wasm._qm_bass();
  }

  // One render call; returns the module's bgr0 bytes (valid until the next
  // call that may allocate).
  render(width, height, fit, gain) {
    const pointer = this.wasm._qm_render(width, height, kFits[fit] ?? 0, gain);
    return new Uint8Array(this.wasm.HEAPU8.buffer, pointer, width * height * 4);
  }

  // The flash limiter over the pictures shown, as render --limit-flashes.
  limitFlashes(on) {
    this.wasm._qm_limit_flashes(on ? 1 : 0);
  }

  // After render(): the picture to show for render call `call`, the drawn
  // one or the limiter's (valid as render's is).
  shown(call, fps, width, height) {
    const pointer = this.wasm._qm_shown(call, fps);
    return new Uint8Array(this.wasm.HEAPU8.buffer, pointer, width * height * 4);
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
    this.newTrack();
    this.wasm._qm_gain_start(fps, measure === 'track' ? 0 : 1);
    let calls = 0;
    for (let pushed = 0; ; ++calls) {
      const target = this.framePosition(calls, fps);
      if (target >= track.frames) break;
      this.pushTrack(track, Math.max(pushed, target - this.windowLength), target);
      pushed = target;
      this.wasm._qm_gain_add();
    }
    this.wasm._qm_gain_finish();
    this.newTrack();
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
    const bytes = new TextEncoder().encode(text);
    const pointer = wasm._malloc(bytes.length + 1);
    let refusal;
    try {
      wasm.HEAPU8.set(bytes, pointer);
      refusal = wasm._qm_gain_parse(pointer, bytes.length);
    } finally {
      wasm._free(pointer);
    }
    if (refusal !== 0) throw new UserError(`gain: ${wasm.UTF8ToString(refusal)}`);
    const measure = wasm._qm_gain_measure();
    return { fixed: measure === 0 ? wasm._qm_gain_value() : null, measure: measure === 1 ? 'track' : 'passages' };
  }

  startLiveGain(fps) {
    this.wasm._qm_live_gain_start(fps);
  }

  liveGain() {
    return this.wasm._qm_live_gain_update(this.bass());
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
