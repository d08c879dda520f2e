// The player: plays the songs chosen, one after another, or shows the
// microphone, through the package's visualiser, which makes each render
// call once the samples it may see have been heard (or have arrived), as
// `play` paces its calls, and seeks as `play` does.
import { loadSong } from 'quillmere';

import { hideBarSoon, revealBar } from './control-bar.js';
import { openMicrophone } from './microphone.js';
import { showMessage, status, ui } from './page.js';
import { isRefusal } from './refusal.js';
import { fetchBytes, readFile } from './songs.js';

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return minutes >= 60
    ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}`
    : `${minutes}:${rest}`;
}

export class Player {
  // view: the package's visualiser, on the page's canvas and audio
  // context.
  constructor(view) {
    this.view = view;
    this.context = null; // the visualiser's, once a song or the microphone plays
    this.target = null; // the call a seek is loading, or null
    // The songs chosen, as files or URLs; only the one playing and the next
    // are decoded, each a minute of it 21 MB, and a song's audio is let go
    // when it is left.
    this.list = [];
    this.index = 0;
    this.song = null; // the song playing, decoded
    this.upcoming = null; // { list, index, decoded }: the next, decoding
    this.choice = 0; // counts choices of what to play: the latest wins
    this.dropping = 0; // lists dropped whose first song is decoding
    this.mode = null; // 'file' or 'mic'
    this.refused = null; // why the last song that did not decode did not
    this.microphone = null; // { stream, source } while it plays
    view.addEventListener('frame', ({ detail }) => {
      status.shown = detail.index;
      status.calls += detail.calls;
      this.updateTime();
    });
    view.addEventListener('ended', () => {
      if (this.mode !== 'file') return;
      // Played out while dropped songs decode: they come next.
      if (this.dropping > 0) this.stop();
      else this.trackEnded();
    });
  }

  // The audio context, running: without a click on the page first the
  // browser may hold the sound back, and the promise then waits for that
  // click: ask, and offer the button while it waits.
  async audioContext() {
    if (!this.context) {
      this.context = this.view.audioContext;
      this.context.addEventListener('statechange', () => {
        ui.start.hidden = this.context.state !== 'suspended' || status.state === 'paused';
        this.updateBar();
      });
      await this.view.audioReady();
    }
    if (this.view.paused) {
      this.view.resume().catch(() => {});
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
      if (decoded instanceof Error) {
        showMessage(decoded.message);
        this.refused = decoded.message;
        continue;
      }
      this.list = list;
      this.startSong(index, decoded);
      const next = index + 1;
      this.upcoming = next < list.length ? { list, index: next, decoded: this.load(list[next]) } : null;
      return true;
    }
    return false;
  }

  // Song `index` of `list`, decoding or decoded: the one begun while the
  // song before played, else begun now.
  decoded(list, index) {
    const upcoming = this.upcoming;
    if (upcoming?.list !== list || upcoming.index !== index) return this.load(list[index]);
    this.upcoming = null;
    return upcoming.decoded;
  }

  // A song, or the refusal that says why there is none.
  async load({ name, file, url }) {
    try {
      return await loadSong(url ? await fetchBytes(url) : await readFile(file), { name });
    } catch (error) {
      if (isRefusal(error)) return error;
      throw error;
    }
  }

  startSong(index, song) {
    this.stop();
    this.index = index;
    this.song = song;
    this.mode = 'file';
    this.target = 0;
    this.view.play(song).then(
      () => this.seekDone(0),
      (error) => showMessage(error.message),
    );
    status.track = song.name;
    status.state = 'playing';
    this.showPlaying();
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

  // The microphone in place of the songs: its samples reach the core as
  // they come, through the visualiser's tap, unheard, and the core makes
  // each render call as it falls due, as `play --capture` does.
  async startMicrophone() {
    const context = await this.audioContext().catch((error) => showMessage(`Cannot start the sound: ${error.message}`));
    if (!context) return;
    let microphone;
    try {
      microphone = await openMicrophone(context);
    } catch (error) {
      if (!isRefusal(error)) throw error;
      showMessage(error.message);
      this.updateBar();
      return;
    }
    this.stop();
    // The songs are let go, and one still decoding is not to start.
    ++this.choice;
    this.upcoming = null;
    this.mode = 'mic';
    this.microphone = microphone;
    this.view.connect(microphone.source);
    status.track = 'Microphone';
    status.state = 'playing';
    this.showPlaying();
  }

  stop() {
    this.view.stopSong();
    if (this.microphone) {
      this.view.disconnect(this.microphone.source);
      this.microphone.stream.getTracks().forEach((track) => track.stop());
      this.microphone = null;
    }
    this.target = null;
    this.mode = null;
    this.song = null;
  }

  showPlaying() {
    ui.welcome.hidden = true;
    document.body.classList.add('watching');
    this.updateBar();
    hideBarSoon();
  }

  togglePause() {
    // After the last song, play the list again from its first.
    if (!this.mode && status.state === 'ended') {
      this.playFrom(this.list, 0).catch((error) => showMessage(`Cannot play: ${error.message}`));
      return;
    }
    if (!this.context || !this.mode) return;
    if (!this.view.paused) {
      this.view.pause().catch(() => {});
      status.state = 'paused';
      revealBar();
    } else {
      this.view.resume().catch(() => {});
      status.state = 'playing';
      hideBarSoon();
    }
  }

  // From the call on the screen (or, while a seek loads, the one it lands
  // on), by whole calls.
  seekBy(seconds) {
    if (this.mode !== 'file') return;
    const fps = this.view.fps;
    const call = Math.max(0, (this.target ?? status.shown ?? 0) + seconds * fps);
    this.target = call;
    this.view.seek(call / fps).then(
      () => this.seekDone(call),
      (error) => showMessage(`The visualiser did not load: ${error.message}`),
    );
  }

  seekDone(call) {
    if (this.target === call) this.target = null;
  }

  // n: the next song, or after the last the end of the list, as in `play`.
  next() {
    if (this.mode === 'file') this.trackEnded();
  }

  updateTime() {
    if (this.mode === 'file') {
      ui.time.textContent = `${clock(this.view.currentTime)} / ${clock(this.song.duration)}`;
    } else if (this.mode === 'mic') {
      ui.time.textContent = `live ${clock(this.view.currentTime)}`;
    }
  }

  updateBar() {
    const playing = this.mode && this.context && !this.view.paused;
    ui.play.disabled = !this.mode && status.state !== 'ended';
    ui.play.textContent = playing ? '❚❚' : '▶';
    ui.play.title = playing ? 'Pause (space)' : 'Play (space)';
    if (this.mode === 'file') {
      const count = this.list.length > 1 ? ` (${this.index + 1} of ${this.list.length})` : '';
      ui.name.textContent = `${this.song.name}${count}`;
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
