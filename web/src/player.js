// The player: plays the songs chosen, one after another, or shows the
// microphone, through the module in wasm, making each render call once the
// samples it may see have been heard (or have arrived), as `play` paces its
// calls; seeks as `play` does, by running a fresh module up to the call.
import { decodeTrack } from '../package/src/audio-file.js';
import { hideBarSoon, revealBar } from './control-bar.js';
import { kMaxCatchUp, renderQueued, startMicrophone } from './microphone.js';
import { assetUrl, choices, showMessage, status, ui } from './page.js';
import { fetchBytes, readFile } from './songs.js';
import { UserError } from '../package/src/user-error.js';
import { kSampleRate } from '../package/src/visualiser.js';

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return minutes >= 60
    ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}`
    : `${minutes}:${rest}`;
}

export class Player {
  // load(): a visualiser afresh, its own wasm instance; address: the rate
  // and gain the page's address asks for (readAddress's).
  constructor(visualiser, load, address) {
    this.visualiser = visualiser;
    this.load = load;
    this.address = address;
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
    this.refused = null; // why the last song that did not decode did not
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
        this.refused = decoded.message;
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
    const { fps, fixedGain, gainMeasure } = this.address;
    track.gains = fixedGain !== null ? Float32Array.of(fixedGain) : this.visualiser.trackGains(track, fps, gainMeasure);
    this.mode = 'file';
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
    call = Math.max(0, Math.min(call, this.visualiser.callsIn(track.frames, this.address.fps) - 1));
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
    visualiser.limitFlashes(choices.limitFlashes);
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
    visualiser.startPacing(this.address.fps);
    visualiser.paceGains(track.gains);
    // The calls before `call` fall due as the samples before its position
    // come in.
    const position = visualiser.framePosition(call, this.address.fps);
    visualiser.warmTrack(track, position);
    this.source.start(0, position / kSampleRate);
    this.start = position;
    // Call `call` itself, at once.
    this.renderDue(visualiser.due());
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
    await startMicrophone(this);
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

  // The samples up to which render calls are due: what has been heard of a
  // file (the tap is ahead of the speakers by the output's latency), or
  // what has arrived from the microphone.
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
    if (this.mode === 'file') {
      const heard = Math.min(this.available(), this.track.frames);
      // Far behind (the page was hidden): the last few calls.
      this.visualiser.catchUp(heard, kMaxCatchUp);
      this.renderDue(heard);
    } else {
      this.showCalls(renderQueued(this, ui.canvas.width, ui.canvas.height));
    }
  }

  // Makes the track's calls that fall due within its first `samples`
  // samples and shows the last.
  renderDue(samples) {
    const { width, height } = ui.canvas;
    this.showCalls(
      this.visualiser.renderTrack(this.track, Math.min(samples, this.track.frames), width, height, 'stretch'),
    );
  }

  // After `calls` calls were made: shows the last.
  showCalls(calls) {
    if (calls === 0) return;
    const { width, height } = ui.canvas;
    status.shown = this.visualiser.nextCall() - 1;
    status.calls += calls;
    ui.screen.show(this.visualiser, this.visualiser.picture(width, height), width, height);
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
    this.seekTo((this.seeking ? this.target : this.visualiser.nextCall() - 1) + seconds * this.address.fps);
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
